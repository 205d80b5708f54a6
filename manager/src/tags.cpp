// Descriptive tags of audio files through TagLib. Every format's tags are read through TagLib's
// common property names, which stand for the ID3v2 frames TIT2, TPE2, TPE1, TALB, TPUB, TCOM
// and TCON in MPEG files and for the same fields in Vorbis comments, MP4 items and RIFF INFO.
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "manager/audio_facts.h"

namespace manager {
namespace {

std::string FirstValue(const TagLib::PropertyMap& properties, const char* key) {
  const auto found = properties.find(key);
  if (found == properties.end() || found->second.isEmpty()) return {};
  return CartText(found->second.front().to8Bit(true));
}

}  // namespace

std::string CartText(std::string_view text, size_t max) {
  // The cut falls before the first byte of a character, never inside one.
  size_t end = std::min(max, text.size());
  if (end < text.size())
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool TagsRead(const std::string& system_path, AudioTags* tags) {
  *tags = AudioTags{};
  TagLib::FileRef file(system_path.c_str(), false);
  if (file.isNull() || !file.file()) return false;
  const TagLib::PropertyMap properties = file.file()->properties();
  if (properties.isEmpty()) return false;
  tags->title = FirstValue(properties, "TITLE");
  const std::string band = FirstValue(properties, "ALBUMARTIST");
  const std::string lead = FirstValue(properties, "ARTIST");
  if (!band.empty()) {
    tags->artist = band;
    tags->artist_list = lead;
  } else {
    tags->artist = lead;
  }
  tags->album = FirstValue(properties, "ALBUM");
  tags->label = FirstValue(properties, "LABEL");
  tags->composer = FirstValue(properties, "COMPOSER");
  tags->genre = FirstValue(properties, "GENRE");
  return true;
}

}  // namespace manager
