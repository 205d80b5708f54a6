// The file requester's two lists: the devices (assigns, drives, volume labels) and the files of
// the current directory.
#pragma once
#include <string>
#include <string_view>

#include "yaro/req.h"

namespace yaro::req {

// Fills at most capacity devices: every assign of 1 to 31 characters, then every drive as
// "X::", and with labels (directory mode) a volume entry "LABEL::" after each labelled drive.
// Returns the count.
int BuildDeviceList(ReqFileEntry* devices, int capacity, bool labels);
// Fills at most capacity entries of the directory: with directories, every one but "." and
// ".." first; then the files matching each ';'-separated pattern, once each. Directories come
// first, then names ignoring case. A directory that cannot be read gives none. Returns the count.
int BuildFileList(ReqFileEntry* files, int capacity, const std::string& directory, std::string_view patterns,
                  bool directories);
// The entry's text as shown: a volume entry's label, or the second text when asked for.
const char* EntryShownText(const ReqFileEntry& entry, uint32_t second_text_flag);

}  // namespace yaro::req
