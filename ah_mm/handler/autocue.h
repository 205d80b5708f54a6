// Autocue files: "AUTOCUE:<name>.cue" holds the first 208 bytes of a cart's play parameters,
// named by the token {CueFile=<name>} (or {CueFile=} for the source name up to its first ".")
// in the cart's Command field; {CueLength} there moves the end point to the audio's length.
#pragma once
#include <string>

#include "tasklib/cart_entry.h"

namespace ah_mm {

struct AutocueTokens {
  bool cue_file = false;
  std::string name;  // the file's name without ".cue"
  bool cue_length = false;
};

AutocueTokens AutocueScan(const CartEntry& cart);
// Takes points, end point index (4 … 8), speed, event, links and volume from the file when
// 208 bytes can be read from it; false otherwise (the cart is left as it was).
bool AutocueRead(CartEntry& cart, const std::string& name);
// Writes the cart's first 208 parameter bytes to the file (created or replaced).
bool AutocueWrite(const CartEntry& cart, const std::string& name);
// The end point at the audio's length, keeping a 4-point cart's fade-out length.
void AutocueLength(CartEntry& cart, int length_ms);

}  // namespace ah_mm
