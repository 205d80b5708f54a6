// A station for the announcer's tests: the real supervisor with a SHIFTS group, a fail-safe
// section of one note, st_Logging writing the play log, and st_announcer, all on a station
// clock the test holds still and steps second by second.
#pragma once
#include <time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tasklib/onair_snapshot.h"
#include "tasklib/request.h"
#include "tasklib/time_values.h"
#include "testsupport/child.h"
#include "testsupport/local_time.h"
#include "testsupport/station_test.h"
#include "yaro/clock.h"
#include "yaro/file.h"

constexpr double kFrozen = 0.001;  // the station clock all but stands; the test steps it

using testsupport::LocalMs;

inline std::string ShiftBlock(int day, int hour, const std::string& lines) {
  return "TYPE SHSL " + std::to_string(day) + " " + std::to_string(hour) + "\n" + lines + "_END\n";
}

struct Snapshot {
  OnAirSnapshot head{};
  std::vector<OnAirSnapshotEntry> entries;
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const auto& e : entries) titles.push_back(e.title);
    return titles;
  }
};

class AnnouncerTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    std::filesystem::create_directories(dir_ / "shifts");
    std::filesystem::create_directories(dir_ / "logs");
    std::filesystem::create_directories(dir_ / "ci" / "ShiftCFG");
    WriteFile("ci/station.cfg", ReadFile("ci/station.cfg") + "TYPE GRUP\nNAME 0x204 {SHIFTS}{" + Yaro(dir_ / "shifts") +
                                    "/}{}\n_END\n" + MoreStationConfig());
    WriteFile("ci/ShiftCFG/SHIFT.cfg", "Marvane ASC V3.0 SHIFT\n\n" + FailSafeSection());
    Start();
    ASSERT_EQ(Send({SV_SLOT_RECOMPUTE}).secondary, 1);
    ASSERT_NE(FileAssignSet("SHIFTS_LOG:", (Yaro(dir_ / "logs") + "/").c_str()), nullptr);
  }
  // What station.cfg holds beyond the standard groups and SHIFTS.
  virtual std::string MoreStationConfig() const { return ""; }
  // The fail-safe section of SHIFT.cfg: by default a single note.
  virtual std::string FailSafeSection() const {
    return ShiftBlock(0, 0, "SHFT {Fail safe}\n") + ShiftBlock(0, 0, "NOTE {Station ID}\n");
  }

  void TearDown() override {
    if (announcer_) {
      if (announcer_port_) testsupport::Station::SendTo(announcer_port_, {CMD_QUIT});
      announcer_->Wait(std::chrono::seconds(30));
    }
    logging_.reset();
    YaroClockReset();
    StationTest::TearDown();
  }

  std::unique_ptr<testsupport::Child> StartTask(const char* program, const char* port_name, std::vector<std::string> arguments,
                                                const char* log, _PORT** port) {
    arguments.insert(arguments.begin(), program);
    testsupport::ChildOptions options;
    options.directory = dir_.string();
    options.log_file = (dir_ / log).string();
    auto child = std::make_unique<testsupport::Child>(std::move(arguments), std::move(options));
    EXPECT_TRUE(child->started());
    *port = testsupport::AwaitPort(port_name, std::chrono::seconds(30), child->pid());
    EXPECT_NE(*port, nullptr) << ReadFile(log);
    // Replied by the loop: the task is past its start-up and its timer runs.
    if (*port) {
      EXPECT_NE(testsupport::Station::SendTo(*port, {CMD_STATUS_TEXT}).status, -99);
    }
    return child;
  }

  // The station at 2026-12-15 h:m:s, the logging task and the announcer with its arguments.
  // With `hold` the clock then stands at that time until the test moves it.
  void StartAnnouncer(int h, int m, int s, std::vector<std::string> arguments = {}, bool hold = true) {
    // Timers keep the pace of the clock at their start: the tasks tick at the wall clock's.
    YaroClockSet(LocalMs(2026, 12, 15, h, m, s), 1);
    logging_ = StartTask(LOGGING_PROGRAM, kLoggingPortName, {}, "log_err", &logging_port_);
    announcer_ = StartTask(ANNOUNCER_PROGRAM, kAnnouncerPortName, std::move(arguments), "ann_err", &announcer_port_);
    const Reply lists = Ask({ANN_LISTS});
    onair_ = reinterpret_cast<CartList*>(lists.argument[0]);
    clipboard_ = reinterpret_cast<CartList*>(lists.argument[1]);
    hot_ = reinterpret_cast<CartList*>(lists.argument[2]);
    ASSERT_NE(onair_, nullptr);
    if (hold) At(h, m, s);
  }

  Reply Ask(const Call& call) { return testsupport::Station::SendTo(announcer_port_, call); }

  Snapshot Take() {
    constexpr uint32_t kRoom = OnAirSnapshotSize(64);
    const Reply r = Ask({ANN_SNAPSHOT, 0, 0, {}, nullptr, nullptr, kRoom});
    Snapshot s;
    if (r.status != 0 || r.out_bytes.size() < OnAirSnapshotSize(0)) return s;
    std::memcpy(&s.head, r.out_bytes.data(), OnAirSnapshotSize(0));
    if (s.head.count <= 0 || s.head.count > 64) return s;
    s.entries.resize(static_cast<size_t>(s.head.count));
    std::memcpy(s.entries.data(), r.out_bytes.data() + OnAirSnapshotSize(0), s.entries.size() * sizeof(OnAirSnapshotEntry));
    return s;
  }

  // Moves the station clock to h:m:s and waits until the announcer's tick has handled it.
  void At(int h, int m, int s) {
    ASSERT_EQ(YaroClockSet(LocalMs(2026, 12, 15, h, m, s), kFrozen), 0);
    const int32_t second = (h * 3600 + m * 60 + s) * 1000;
    for (int i = 0; i < 500; ++i) {
      if (Take().head.clock.ms / 1000 * 1000 == second) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the announcer never reached " << h << ":" << m << ":" << s << "\n" << ReadFile("ann_err");
  }

  // A cart in the database: a note when `note`, else an audio cart of `length_ms`.
  void AddCart(const char* group, const char* id, const char* title, bool note = false, int32_t length_ms = 60000) {
    CartList* list = NewList();
    const Reply r = Send({SV_CART_ENTRY_NEW, reinterpret_cast<intptr_t>(list), 0, {note ? 4 : 3, 0}});
    auto* cart = reinterpret_cast<CartEntry*>(r.secondary);
    ASSERT_NE(cart, nullptr);
    std::snprintf(cart->user_fields[kUserFieldId].value, 80, "%s", id);
    std::snprintf(cart->user_fields[kUserFieldTitle].value, 80, "%s", title);
    cart->play->points[cart->play->points_used - 1].position_ms = cart->play->points[0].position_ms + length_ms;
    ASSERT_EQ(Send({SV_CART_WRITE, reinterpret_cast<intptr_t>(list), 0, {}, id, group}).secondary, 1) << id;
  }

  // A shift file of notes with these titles.
  void AddShift(const std::string& name, const std::vector<std::string>& titles) {
    CartList* list = NewList();
    CartEntry* after = nullptr;
    for (const std::string& title : titles) {
      const Reply r = Send({SV_CART_ENTRY_NEW, reinterpret_cast<intptr_t>(list), reinterpret_cast<intptr_t>(after), {4, 0}});
      after = reinterpret_cast<CartEntry*>(r.secondary);
      ASSERT_NE(after, nullptr);
      std::snprintf(after->user_fields[kUserFieldTitle].value, 80, "%s", title.c_str());
    }
    ASSERT_GE(Send({SV_CART_WRITE, reinterpret_cast<intptr_t>(list), 0, {}, name.c_str(), "SHIFTS", 0, 0, 1000}).status, 0);
    ASSERT_TRUE(std::filesystem::exists(dir_ / "shifts" / name)) << name;
  }

  std::string PlayLog() { return testsupport::FileText(dir_ / "logs" / "26-12-15.Log"); }
  // Waits for the play log to hold the text: whether it came.
  bool LogHas(const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (PlayLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<testsupport::Child> logging_;
  std::unique_ptr<testsupport::Child> announcer_;
  _PORT* logging_port_ = nullptr;
  _PORT* announcer_port_ = nullptr;
  CartList* onair_ = nullptr;
  CartList* clipboard_ = nullptr;
  CartList* hot_ = nullptr;
};
