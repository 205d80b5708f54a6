// The provider list: built-ins and plug-ins in their order, and the search by format name.
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ah_mm/codec_chain.h"
#include "stage_ops.h"

namespace ah_mm {

namespace {

struct Registry {
  CodecRegistry c;  // first: plug-ins hold a pointer to it
  std::vector<std::unique_ptr<CodecProvider>> providers;
};

Registry& Owner(CodecRegistry* registry) { return *reinterpret_cast<Registry*>(registry); }

void ProviderAdd(CodecRegistry* registry, const CodecProvider* provider) {
  auto copy = std::make_unique<CodecProvider>(*provider);
  copy->name[sizeof copy->name - 1] = '\0';
  copy->registry = registry;
  copy->next = nullptr;
  copy->previous = registry->last;
  if (registry->last) registry->last->next = copy.get();
  else registry->first = copy.get();
  registry->last = copy.get();
  Owner(registry).providers.push_back(std::move(copy));
}

int StreamInfo(AudioStream* stream, CodecStreamInfo* info) {
  if (!stream || !stream->file || !info) return -1;
  const AudioFile& af = *stream->file;
  // Plug-ins hand the path to libraries that open files themselves, so they get the system's.
  *info = {af.system_path.empty() ? nullptr : af.system_path.c_str(), af.format_name, af.file ? 1 : 0, af.sample_rate, af.channels, af.length_ms};
  return 0;
}

std::vector<std::string> PluginNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir))
    if (fnmatch("*.cdl", entry->d_name, FNM_CASEFOLD) == 0) names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Each plug-in adds its providers; one that does not load or lacks the entry is skipped
// without a word. Loaded libraries stay for the life of the handler.
void LoadPlugins(CodecRegistry& registry, const std::string& folder) {
  for (const std::string& name : PluginNames(folder)) {
    const std::string path = folder + "/" + name;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) continue;
    auto entry = reinterpret_cast<InitCodecAddFn>(dlsym(library, "InitCodecAdd_dll"));
    if (!entry) {
      dlclose(library);
      continue;
    }
    entry(&registry, name.c_str());
  }
}

}  // namespace

int CodecProviderOpen(CodecRegistry* registry, CodecStage** out, AudioStream* stream, const char* name) {
  for (CodecProvider* p = registry->first; p; p = p->next) {
    if (!p->accept) continue;
    const int result = p->accept(out, p, stream, name);
    if (result >= 0) return result;
  }
  return -1;
}

CodecRegistry* CodecRegistryCreate(const std::string& plugin_folder) {
  auto* owner = new Registry{};
  CodecRegistry& r = owner->c;
  r.version = CODEC_REGISTRY_VERSION;
  r.size = sizeof r;
  r.stage_alloc = CodecStageAlloc;
  r.stage_release = CodecStageRelease;
  r.provider_open = CodecProviderOpen;
  r.provider_add = ProviderAdd;
  r.stream_info = StreamInfo;
  AddReadFileProvider(r);
  LoadPlugins(r, plugin_folder);
  AddMp3AcmProvider(r);
  AddLayer2Provider(r);
  AddGenericProvider(r);
  return &r;
}

void CodecRegistryDestroy(CodecRegistry* registry) {
  if (registry) delete &Owner(registry);
}

int CodecChainBuild(CodecRegistry& registry, AudioStream& stream) {
  if (!stream.file) return -1;
  return CodecProviderOpen(&registry, nullptr, &stream, stream.file->format_name);
}

}  // namespace ah_mm
