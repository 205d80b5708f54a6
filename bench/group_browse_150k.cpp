// Opening the largest group of the generated library for browsing as the library manager opens a
// database group: every record's summary in record order until the records end, and each first
// record in use that names the group and has a cart name read into the manager's cart list. The
// summaries come SV_SUMMARIES_PER_REQUEST at a time (SV_RECORD_SUMMARIES) and the carts SV_CARTS_PER_REQUEST
// at a time (SV_CARTS_READ). At 250,000 carts (LARGE_CART_COUNT) the largest group holds 150,000 carts
// (value), against the same at 16,000 carts (ref) in the same run, each on a station that has
// finished its start-up reading (MARVANE3.idx and the record heads), as a manager finds a
// running station. The list is emptied after
// every batch of carts, outside the timing: a list of 150,000 carts does not fit in the
// station's public memory. Prints RESULT group_browse_150k in milliseconds per opening, and
// beside it how long the same opening takes a record and a cart at a time at 16,000 carts; and
// the processor time each side spent on the opening, which a loaded machine stretches.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "large_station.h"
#include "supervisor/library/cart_db.h"

namespace {

constexpr size_t kSummary = 88;

// Whether a summary names a cart of the group that the manager takes into its list.
bool Taken(const uint8_t* summary, const std::string& group, char* id) {
  uint32_t index = 0;
  std::memcpy(&index, summary + 8, 4);
  char in_group[33] = {};
  std::memcpy(id, summary + 24, 32);
  id[31] = '\0';
  std::memcpy(in_group, summary + 56, 32);
  return (index & (DBI_IN_USE | DBI_FIRST)) == (DBI_IN_USE | DBI_FIRST) && id[0] &&
         strcasecmp(in_group, group.c_str()) == 0;
}

struct Opening {
  double ms = 0;
  long records = 0, taken = 0, entries = 0, requests = 0;
};

// In batches: the summaries of many records per request, the carts of many identifiers.
Opening OpenInBatches(const LargeStation& station, intptr_t list, const std::string& group) {
  Opening o;
  _MESSAGE* summaries = MsgCreate(MSG_REQUEST, kSummary, 0, kSummary * SV_SUMMARIES_PER_REQUEST, 0);
  _MESSAGE* read = MsgCreate(MSG_REQUEST, 32 * SV_CARTS_PER_REQUEST, 32, 4 * SV_CARTS_PER_REQUEST, 0);
  _MESSAGE* clear = LargeStation::Request(SV_CART_ENTRIES_FREE, list, nullptr, nullptr);
  std::snprintf(static_cast<char*>(read->buffer[1].pointer), 32, "%s", group.c_str());
  read->buffer[1].length = static_cast<uint32_t>(group.size() + 1);
  auto* ids = static_cast<char*>(read->buffer[0].pointer);
  int32_t pending = 0;
  auto read_pending = [&] {
    if (!pending) return;
    read->command = SV_CARTS_READ;
    read->cart_list = list;
    read->object = 0;
    read->argument[1] = pending;
    read->argument[3] = 0;
    const double start = NowUs();
    TaskSendWait(station.port, read);
    o.ms += (NowUs() - start) / 1000.0;
    ++o.requests;
    const auto* per_id = static_cast<const int32_t*>(read->buffer[2].pointer);
    for (int32_t i = 0; i < pending; ++i) o.taken += per_id[i] > 0;
    o.entries += read->secondary;
    pending = 0;
    clear->command = SV_CART_ENTRIES_FREE;
    clear->cart_list = list;
    TaskSendWait(station.port, clear);
  };
  for (int32_t record = 0;;) {
    double start = NowUs();
    std::memset(summaries->buffer[0].pointer, 0, kSummary);
    summaries->command = SV_RECORD_SUMMARIES;
    summaries->argument[0] = record;
    summaries->argument[1] = SV_SUMMARIES_PER_REQUEST;
    TaskSendWait(station.port, summaries);
    ++o.requests;
    if (summaries->status != REQ_OK || summaries->secondary <= 0) {
      o.ms += (NowUs() - start) / 1000.0;
      break;
    }
    const auto* bytes = static_cast<const uint8_t*>(summaries->buffer[2].pointer);
    for (intptr_t i = 0; i < summaries->secondary; ++i) {
      char id[33];
      if (!Taken(bytes + i * kSummary, group, id)) continue;
      std::memcpy(ids + pending * 32, id, 32);
      if (++pending == SV_CARTS_PER_REQUEST) {
        o.ms += (NowUs() - start) / 1000.0;
        read_pending();
        start = NowUs();
      }
    }
    o.ms += (NowUs() - start) / 1000.0;
    o.records += summaries->secondary;
    record += static_cast<int32_t>(summaries->secondary);
  }
  read_pending();
  MsgDelete(summaries);
  MsgDelete(read);
  MsgDelete(clear);
  return o;
}

// A record and a cart at a time, as SV_RECORD_SUMMARY and SV_CART_READ allow.
Opening OpenOneByOne(const LargeStation& station, intptr_t list, const std::string& group) {
  Opening o;
  _MESSAGE* summary = MsgCreate(MSG_REQUEST, kSummary, 0, kSummary, 0);
  _MESSAGE* read = LargeStation::Request(SV_CART_READ, list, "", group.c_str());
  _MESSAGE* clear = LargeStation::Request(SV_CART_ENTRIES_FREE, list, nullptr, nullptr);
  long in_list = 0;
  for (int32_t record = 0;; ++record) {
    const double start = NowUs();
    std::memset(summary->buffer[0].pointer, 0, kSummary);
    summary->command = SV_RECORD_SUMMARY;
    summary->argument[0] = record;
    TaskSendWait(station.port, summary);
    ++o.requests;
    if (summary->status != REQ_OK) {
      o.ms += (NowUs() - start) / 1000.0;
      break;
    }
    ++o.records;
    char id[33];
    if (Taken(static_cast<const uint8_t*>(summary->buffer[2].pointer), group, id)) {
      std::snprintf(static_cast<char*>(read->buffer[0].pointer), 32, "%.31s", id);
      read->command = SV_CART_READ;
      read->cart_list = list;
      read->object = 0;
      TaskSendWait(station.port, read);
      ++o.requests;
      o.taken += read->secondary > 0;
      o.entries += std::max<intptr_t>(read->secondary, 0);
      ++in_list;
    }
    o.ms += (NowUs() - start) / 1000.0;
    if (in_list == SV_CARTS_PER_REQUEST) {
      in_list = 0;
      clear->command = SV_CART_ENTRIES_FREE;
      clear->cart_list = list;
      TaskSendWait(station.port, clear);
    }
  }
  clear->command = SV_CART_ENTRIES_FREE;
  clear->cart_list = list;
  TaskSendWait(station.port, clear);
  MsgDelete(summary);
  MsgDelete(read);
  MsgDelete(clear);
  return o;
}

// The processor time the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  // After the name: the state, then ten fields, then user time and system time.
  const char* at = text.c_str() + after_name + 2;
  long fields[12] = {};
  char state = 0;
  if (std::sscanf(at, "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &state, &fields[0], &fields[1], &fields[2],
                  &fields[3], &fields[4], &fields[5], &fields[6], &fields[7], &fields[8], &fields[9], &fields[10],
                  &fields[11]) != 13)
    return -1;
  return fields[10] + fields[11];
}

// Waits until the supervisor's start-up reading is over: a quarter second in which it used less
// than a tenth of a core. The seconds waited.
double AwaitSettled(pid_t pid) {
  const double start = NowUs();
  const long per_quarter = sysconf(_SC_CLK_TCK) / 4;
  for (long before = CpuTicks(pid); NowUs() - start < 120e6;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const long now = CpuTicks(pid);
    if (now < 0 || now - before < per_quarter / 10 + 1) break;
    before = now;
  }
  return (NowUs() - start) / 1e6;
}

// The processor time this process has used, in milliseconds.
double OwnCpuMs() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
}

void Report(const char* how, int32_t carts, const std::string& group, int32_t in_group, const Opening& o) {
  std::printf("%d carts, %s: group %s of %d carts opened (%ld records summarised, %ld carts read, %ld entries, "
              "%ld requests) in %.1f ms\n",
              carts, how, group.c_str(), in_group, o.records, o.taken, o.entries, o.requests, o.ms);
}

// The opening in batches, in milliseconds; with one_by_one, also a record and a cart at a time
// (reported only), and both must take the same carts.
double MillisecondsPerOpening(int32_t carts, bool one_by_one) {
  LargeStation station(carts);
  if (!station.Start()) std::exit(1);
  std::printf("%d carts: the supervisor's start-up reading ended after %.1f s\n", carts,
              AwaitSettled(station.station.pid()));
  const auto largest = std::max_element(station.library.groups.begin(), station.library.groups.end(),
                                        [](const GeneratedGroup& a, const GeneratedGroup& b) { return a.carts < b.carts; });
  const std::string group = largest->name;
  const intptr_t list = station.ListOpen();
  const long supervisor_before = CpuTicks(station.station.pid());
  const double own_before = OwnCpuMs();
  const Opening batches = OpenInBatches(station, list, group);
  const double supervisor_ms = 1e3 * static_cast<double>(CpuTicks(station.station.pid()) - supervisor_before) /
                               static_cast<double>(sysconf(_SC_CLK_TCK));
  Report("in batches", carts, group, largest->carts, batches);
  std::printf("%d carts, in batches: processor time %.0f ms in the supervisor, %.1f ms in the benchmark\n", carts,
              supervisor_ms, OwnCpuMs() - own_before);
  if (batches.taken != largest->carts) {
    std::fprintf(stderr, "the group holds %d carts, the opening took %ld\n", largest->carts, batches.taken);
    std::exit(1);
  }
  if (one_by_one) {
    const Opening single = OpenOneByOne(station, list, group);
    Report("one by one", carts, group, largest->carts, single);
    if (single.taken != batches.taken || single.entries != batches.entries) {
      std::fprintf(stderr, "one by one took %ld carts (%ld entries), in batches %ld (%ld)\n", single.taken,
                   single.entries, batches.taken, batches.entries);
      std::exit(1);
    }
  }
  station.Stop();
  return batches.ms;
}

}  // namespace

int main() {
  const double large = MillisecondsPerOpening(LargeCartCount(), false);
  const double small = MillisecondsPerOpening(16000, true);
  PrintResult("group_browse_150k", large, small, "ms");
  return 0;
}
