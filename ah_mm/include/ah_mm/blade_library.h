// The MP3 encoder library as the handler loads it: once, on first use, and kept loaded.
#pragma once
#include "ah_mm/blade_encoder.h"

namespace ah_mm {

struct BladeLibrary {
  bool available = false;
  BeInitStreamFn init = nullptr;
  BeEncodeChunkFn encode = nullptr;
  BeDeinitStreamFn deinit = nullptr;
  BeCloseStreamFn close = nullptr;
  BeVersionFn version = nullptr;
  BeInfoFrameFn info_frame = nullptr;  // optional
};

// Loads the library (beside the program, in the working folder, then on the usual library
// paths) unless it is loaded; null, with the reason in the audio log, when it cannot be. Called
// from one thread at a time.
const BladeLibrary* BladeLibraryLoad();

}  // namespace ah_mm
