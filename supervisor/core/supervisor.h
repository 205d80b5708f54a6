// The supervisor's state: everything the station's first task holds, in one record that every
// call of its parts is given. One thread owns it; the program makes one, and a test or fuzz
// target makes its own. What each folder offers is declared in that folder's own header.
#pragma once
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "supervisor/config/config.h"
#include "supervisor/index/cart_index.h"
#include "supervisor/index/index_file.h"
#include "supervisor/library/cart_db.h"
#include "supervisor/library/text_store.h"
#include "supervisor/shift/shift.h"
#include "tasklib/station.h"

constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 57;
constexpr int kRegistrationSlots = 32;

struct Registration {
  bool quit_requested;
  _PORT* reply_port;
  uint32_t bit;
  int32_t registration_class;
  int32_t shutdown_order;
  int32_t pid;  // the task's process, to notice one that died without unregistering
};

struct Supervisor {
  // Shared records.
  YaroList* groups = nullptr;
  YaroList* handlers = nullptr;
  CartListHeader* cart_lists = nullptr;
  StationDefaults station;

  // Command line.
  std::string station_dir = kStationDir;
  std::string station_name = kStationFile;
  bool backup = true;
  bool index_save = true;
  bool hide = false;

  Registration slots[kRegistrationSlots] = {};
  uint32_t registered = 0;
  bool stopping = false;

  // Files and their stamps.
  FileStamp station_stamp{-1, -1};
  FileStamp index_stamp{-1, -1};
  uint32_t ticks10 = 0;

  CartDb db;
  CartIndex index;
  TextStore store;
  int32_t index_capacity = kCartIndexMin;
  int32_t artist_capacity = kArtistIndexMin;
  std::vector<std::string> types;
  std::vector<uint32_t> packets;

  // MARVANE3.idx being read a slice at a time, and the periodic save on its own thread.
  IndexFileLoad index_load;
  std::future<int> index_save_job;

  uint32_t timer10 = 0;
  uint32_t timer1 = 0;
  uint32_t timer_load = 0;  // while MARVANE3.idx and the record heads are being read

  // The shift configuration and the fail-safe context kept between requests.
  ShiftConfig shift{};
  int32_t failsafe_position = 0;
  int32_t failsafe_artist = -1;
};
