// A generated cart library of any size, written straight into MARVANE3.db and MARVANE3.idx so
// that a test or a benchmark of a large station starts in seconds instead of writing carts one
// request at a time. The library looks like a station's: groups of very different sizes (the
// largest holds 60% of the carts), artists whose carts follow a skewed distribution, some carts
// with featured artists, packets, types, energies, day-parting and two-part jingles and spots,
// and play histories as a station leaves them (currents and jingles full, the back catalogue
// sparse), the index file in rotation order (least recently played first).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GeneratedGroup {
  std::string name;
  int32_t carts = 0;
};

struct GeneratedLibrary {
  int32_t carts = 0;    // carts (not records: two-part carts take two)
  int32_t records = 0;  // records written to MARVANE3.db
  int32_t artists = 0;  // artist names in use
  int32_t today = 0;    // day number of the newest play
  std::vector<GeneratedGroup> groups;
};

// The station.cfg that configures the generated groups (all resident, in the database).
std::string GeneratedStationConfig();
// A start-up script block sizing the index for that many carts.
std::string GeneratedIndexScript(int32_t carts);

// Writes CART_INFO:MARVANE3.db (replacing it) and, with histories, CART_INFO:MARVANE3.idx
// holding every cart and artist with its plays up to the given day. The same seed gives the same library. False when
// a file cannot be written.
bool LibraryGenerate(int32_t carts, uint32_t seed, int32_t today, bool histories, GeneratedLibrary* out);

// What the generator wrote for one cart: its identifier and group, and its history (minutes
// since day 0, newest first), reproduced from the seed without reading the files.
struct GeneratedCart {
  std::string id;
  std::string group;
  std::vector<int32_t> history;
};
GeneratedCart GeneratedCartOf(int32_t cart, int32_t carts, uint32_t seed, int32_t today);
