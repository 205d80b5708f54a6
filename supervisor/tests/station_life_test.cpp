// A station's life from outside: signals that stop it in order, tasks that die, a supervisor
// restarted beside its dead predecessor, the memory it gets while others are attached, and the
// refusal to run on objects another user could reach.
#include "testsupport/station_test.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "testsupport/child.h"
#include "yaro_nt.h"

namespace {

intptr_t L(CartList* list) { return reinterpret_cast<intptr_t>(list); }

class StationLifeTest : public StationTest {
 protected:
  // A start-up script that runs the helper tasks, each logging its name when asked to quit.
  void Helpers(std::initializer_list<std::pair<const char*, int>> helpers) {
    std::string script = "Marvane ASC V1.0\nTYPE CLI:\nindexsize_cart 2000\n";
    for (const auto& [name, order] : helpers)
      script += std::string("run ") + Yaro(HELPER_TASK_PROGRAM) + " NAME=" + name + " ORDER=" + std::to_string(order) +
                " LOG=" + (dir_ / "quit.log").string() + "\n";
    WriteFile("MARVANE3.cfg", script + "_END\n");
  }
  // The helper's pid once it serves its loop (it has registered by then).
  pid_t HelperReady(const char* name) {
    _PORT* port = testsupport::AwaitPort(name, std::chrono::seconds(30));
    if (!port) return -1;
    _MESSAGE* m = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
    m->command = 0x7777;
    const bool answered = TaskSendWait(port, m) == m;
    MsgDelete(m);
    return answered ? port->owner_pid : -1;
  }
  static bool Eventually(const std::function<bool()>& condition, int seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  bool ListExists(CartList* wanted) {
    auto* header = reinterpret_cast<CartListHeader*>(Send({SV_CART_LISTS}).secondary);
    for (const CartList* list : ListRange<const CartList>(&header->lists))
      if (list == wanted) return true;
    return false;
  }
};

TEST_F(StationLifeTest, SignalsStopTasksAndTheStationInOrder) {
  for (const int signal : {SIGTERM, SIGINT}) {
    std::filesystem::remove(dir_ / "quit.log");
    std::filesystem::remove(dir_ / "ci/MARVANE3.idx");
    Helpers({{"H10", 10}, {"H20", 20}});
    Start();
    const pid_t h10 = HelperReady("H10"), h20 = HelperReady("H20");
    ASSERT_GT(h10, 0) << Err();
    ASSERT_GT(h20, 0) << Err();
    // A play history only the index file keeps.
    CartList* list = NewList();
    NewCart(list, "Played");
    ASSERT_EQ(Send({SV_CART_WRITE, L(list), 0, {}, "P1", "Music"}).secondary, 1);
    ASSERT_EQ(Send({SV_PLAY_RECORD, 0, 0, {}, "P1"}).secondary, 1);

    // A task stops as if asked to quit: its stop sequence runs and it unregisters.
    kill(h20, signal);
    ASSERT_TRUE(Eventually([] { return PortFind("H20") == nullptr; })) << strsignal(signal);
    EXPECT_EQ(ReadFile("quit.log"), "H20\n");

    // The supervisor asks its tasks to quit, saves the index and ends as after a quit request.
    kill(station_->pid(), signal);
    EXPECT_EQ(Wait(), 0) << strsignal(signal) << Err();
    EXPECT_EQ(ReadFile("quit.log"), "H20\nH10\n") << strsignal(signal);
    EXPECT_NE(ReadFile("ci/MARVANE3.idx").find("CART 0 {P1}"), std::string::npos) << strsignal(signal);
  }
}

TEST_F(StationLifeTest, TasksThatDieGiveBackTheirSlotsAndCartLists) {
  Helpers({{"D1", 300}, {"D2", 300}, {"D3", 300}, {"D4", 300}});
  Start();
  std::vector<pid_t> helpers;
  for (const char* name : {"D1", "D2", "D3", "D4"}) {
    helpers.push_back(HelperReady(name));
    ASSERT_GT(helpers.back(), 0) << name << Err();
  }
  // This test takes every other slot of the 32.
  uint32_t own_bits = 0;
  for (Reply r; (r = Send({SV_REGISTER, 0, 0, {5, 300}})).status == REQ_OK;) own_bits |= static_cast<uint32_t>(r.secondary);
  ASSERT_EQ(__builtin_popcount(own_bits), 28);
  // A list only the helpers use.
  const Reply opened = Send({SV_CART_LIST_OPEN, 0, 0, {0, ~own_bits}});
  ASSERT_EQ(opened.status, REQ_OK);
  auto* list = reinterpret_cast<CartList*>(opened.secondary);
  NewCart(list, "Orphan");

  for (const pid_t helper : helpers) kill(helper, SIGKILL);
  // Their slots come free for new tasks, and the list they used is freed.
  int registered = 0;
  EXPECT_TRUE(Eventually([&] {
    registered += Send({SV_REGISTER, 0, 0, {5, 300}}).status == REQ_OK;
    return registered == 4;
  })) << Err();
  EXPECT_FALSE(ListExists(list));
  EXPECT_EQ(Stop(), 0) << Err();
}

TEST_F(StationLifeTest, ASupervisorRestartsBesideItsPredecessorsZombie) {
  testsupport::ChildOptions in_station;
  in_station.directory = dir_.string();
  in_station.log_file = (dir_ / "err").string();
  testsupport::Child first({SUPERVISOR_PROGRAM}, in_station);
  ASSERT_NE(testsupport::AwaitPort(kSupervisorPortName, std::chrono::seconds(30), first.pid()), nullptr) << Err();
  const pid_t killed = first.pid();
  kill(killed, SIGKILL);
  // Not waited for: it stays a zombie while the new one starts.
  ASSERT_TRUE(Eventually([killed] {
    std::ifstream stat("/proc/" + std::to_string(killed) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t bracket = text.rfind(')');
    return bracket != std::string::npos && text.compare(bracket, 3, ") Z") == 0;
  }));
  Start();
  EXPECT_EQ(Send({CMD_STATUS_TEXT}).status, REQ_OK);
  EXPECT_EQ(Stop(), 0) << Err();
}

TEST_F(StationLifeTest, TheStationGetsItsSegmentsWhileOthersAreAttached) {
  // This test process is attached before the supervisor starts.
  Start();
  MemStatsRecord stats{};
  MemStats(&stats, MEMF_PUBLIC);
  EXPECT_GT(stats.total, 256u << 20);
  EXPECT_EQ(Stop(), 0) << Err();
}

// The nice value of a thread (field 19 of its stat line).
int ThreadNice(pid_t pid, pid_t tid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int n = 3; n <= 19 && fields >> field; ++n) {
  }
  return std::stoi(field);
}

// Whether a process of this test may raise its own priority (a child tries, so this test's
// priority stays as it is).
bool MayRaisePriority() {
  const pid_t child = fork();
  if (child == 0) _exit(setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) - 1) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(StationLifeTest, TheSupervisorRunsAStepAboveNormalAndItsProgramsAtNormal) {
  const int normal = getpriority(PRIO_PROCESS, 0);
  Helpers({{"N1", 10}});
  Start();
  const pid_t helper = HelperReady("N1");
  ASSERT_GT(helper, 0) << Err();
  const pid_t supervisor = station_->pid();
  EXPECT_EQ(ThreadNice(supervisor, supervisor), MayRaisePriority() ? normal - 1 : normal);
  EXPECT_EQ(ThreadNice(helper, helper), normal);
  EXPECT_EQ(Stop(), 0) << Err();
}

// A program's run in an instance of its own (with no XDG_RUNTIME_DIR, so that its wake-up
// directory lies under /tmp): its exit code and what it wrote to stderr.
// Its registry is RegistryOf(instance), which does not exist unless the test made it.
std::filesystem::path RegistryOf(const std::filesystem::path& dir, const std::string& instance) {
  return dir / ("registry-" + instance) / "registry";
}

std::pair<int, std::string> RunIn(const std::string& instance, std::vector<std::string> arguments,
                                  const std::filesystem::path& dir) {
  testsupport::ChildOptions options;
  options.directory = dir.string();
  options.environment = {"YARO_INSTANCE=" + instance, "XDG_RUNTIME_DIR=",
                         "YARO_REGISTRY=" + RegistryOf(dir, instance).string()};
  testsupport::Child program(std::move(arguments), options);
  const int code = program.Wait();
  return {code, program.Err()};
}

TEST_F(StationLifeTest, ObjectsOthersCouldReachAreRefusedWithAReason) {
  const uid_t other = 65534;  // nobody
  const std::string uid = std::to_string(geteuid());
  struct Case {
    const char* what;
    std::function<void(const std::string& instance)> prepare;
    const char* reason;
  };
  auto shm = [&](const std::string& instance, const char* name, mode_t mode, bool foreign) {
    const std::string object = "/yaro." + uid + "." + instance + "." + name;
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    if (foreign && geteuid() == 0) {
      ASSERT_EQ(fchown(fd, other, other), 0);
    }
    close(fd);
  };
  auto wake_dir = [&](const std::string& instance, mode_t mode, bool foreign) {
    const std::string base = "/tmp/yaro-" + uid, dir = base + "/" + instance;
    mkdir(base.c_str(), 0700);
    ASSERT_EQ(mkdir(dir.c_str(), mode), 0);
    ASSERT_EQ(chmod(dir.c_str(), mode), 0);
    if (foreign && geteuid() == 0) {
      ASSERT_EQ(chown(dir.c_str(), other, other), 0);
    }
  };
  // A registry (or its lock) in a folder of its own, with the mode and owner given.
  auto registry = [&](const std::string& instance, const char* file, mode_t mode, bool foreign) {
    const std::filesystem::path path = RegistryOf(dir_, instance).parent_path() / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "[Assigns]\nAssign1\tCART_INFO:\t/tmp/elsewhere/\n";
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    if (foreign && geteuid() == 0) {
      ASSERT_EQ(chown(path.c_str(), other, other), 0);
    }
  };
  auto registry_folder = [&](const std::string& instance, mode_t mode) {
    const std::filesystem::path folder = RegistryOf(dir_, instance).parent_path();
    std::filesystem::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
  };
  const Case cases[] = {
      {"registry open to others", [&](const std::string& i) { registry(i, "registry", 0666, false); },
       "/registry has mode 0666, open to other users"},
      {"registry of another user", [&](const std::string& i) { registry(i, "registry", 0644, true); },
       "/registry belongs to uid 65534"},
      {"registry lock of another user", [&](const std::string& i) { registry(i, "registry.lock", 0644, true); },
       "/registry.lock belongs to uid 65534"},
      {"registry folder open to others", [&](const std::string& i) { registry_folder(i, 0777); },
       "has mode 0777, open to other users"},
      {"lock open to others", [&](const std::string& i) { shm(i, "lock", 0666, false); }, "open to other users"},
      {"lock of another user", [&](const std::string& i) { shm(i, "lock", 0600, true); }, "lock belongs to uid 65534"},
      {"anchor of another user", [&](const std::string& i) { shm(i, "YARO_ANCHOR_DATA", 0600, true); },
       "YARO_ANCHOR_DATA belongs to uid 65534"},
      // Objects a new runtime makes after its anchor: whoever made one first is named.
      {"first public segment open to others", [&](const std::string& i) { shm(i, "YARO_PUBLIC_MEMORY", 0666, false); },
       "YARO_PUBLIC_MEMORY has mode 0666"},
      {"first public segment of another user", [&](const std::string& i) { shm(i, "YARO_PUBLIC_MEMORY", 0600, true); },
       "YARO_PUBLIC_MEMORY belongs to uid 65534"},
      {"section table of another user", [&](const std::string& i) { shm(i, "S80000001", 0600, true); },
       "S80000001 belongs to uid 65534"},
      {"wake-up directory open to others", [&](const std::string& i) { wake_dir(i, 0755, false); }, "not 0700"},
      {"wake-up directory of another user", [&](const std::string& i) { wake_dir(i, 0700, true); }, "wake-up directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (std::string(c.what).find("another user") != std::string::npos && geteuid() != 0) continue;
    for (const char* program : {SUPERVISOR_PROGRAM, YAROCTL_PROGRAM}) {
      const std::string instance = std::string(YaroInstanceName()) + "-refuse" + std::to_string(n++);
      c.prepare(instance);
      std::vector<std::string> arguments{program};
      if (program == std::string(YAROCTL_PROGRAM)) arguments.push_back("assigns");
      const auto [code, err] = RunIn(instance, arguments, dir_);
      EXPECT_EQ(code, 1) << c.what << " " << program << "\n" << err;
      EXPECT_NE(err.find("cannot attach"), std::string::npos) << c.what << " " << program << "\n" << err;
      EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << " " << program << "\n" << err;
      for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().find("." + instance + ".") != std::string::npos) std::filesystem::remove(entry.path());
      std::filesystem::remove_all("/tmp/yaro-" + uid + "/" + instance);
    }
  }
}

}  // namespace

TEST_F(StationLifeTest, TasksKilledInTheMiddleOfARequestLeaveNothingBehind) {
  Start();
  auto in_use = [] {
    MemStatsRecord stats{};
    MemStats(&stats, MEMF_PUBLIC);
    return stats.in_use;
  };
  auto attached = [] { return static_cast<intptr_t>(SystemVarableGet(SYSVAR_ATTACH_COUNT)); };
  const std::vector<std::string> search{YAROCTL_PROGRAM, "request", kSupervisorPortName, "SV_RECORD_SEARCH",
                                        "--buf0", "Music", "--buf1", "nothing like this"};
  // One search served whole first: what the supervisor sets up once is not counted.
  ASSERT_EQ(testsupport::RunProgram(search).exit_code, 0);
  const uint32_t memory = in_use();
  const intptr_t processes = attached();
  _PORT* supervisor = PortFind(kSupervisorPortName);
  ASSERT_NE(supervisor, nullptr);

  // The supervisor stands still while each client sends its request and is killed waiting.
  ASSERT_EQ(kill(station_->pid(), SIGSTOP), 0);
  constexpr int kClients = 6;
  for (int i = 0; i < kClients; ++i) {
    testsupport::Child client(search);
    ASSERT_TRUE(client.started());
    EXPECT_TRUE(Eventually([&] { return supervisor->queued.load() == i + 1; })) << i;
    client.Kill();
  }
  ASSERT_EQ(kill(station_->pid(), SIGCONT), 0);
  // The supervisor serves the requests of the dead, then frees all they left.
  EXPECT_TRUE(Eventually([&] { return in_use() == memory && attached() == processes; }))
      << "in use " << in_use() << " (was " << memory << "), attached " << attached() << " (was " << processes << ")";
  EXPECT_EQ(Stop(), 0) << Err();
}

TEST_F(StationLifeTest, ACleanStopLeavesNoObjectsOrFoldersOfItsInstance) {
  const std::string uid = std::to_string(geteuid());
  auto left_behind = [&](const std::string& instance) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
      if (entry.path().filename().string().rfind("yaro." + uid + "." + instance + ".", 0) == 0)
        found.push_back(entry.path().string());
    const std::string wake = "/tmp/yaro-" + uid + "/" + instance;
    if (std::filesystem::exists(wake)) found.push_back(wake);
    return found;
  };
  // One program that makes the runtime and ends.
  const std::string alone = std::string(YaroInstanceName()) + "-alone";
  const auto [code, err] = RunIn(alone, {YAROCTL_PROGRAM, "assigns"}, dir_);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(left_behind(alone), std::vector<std::string>{});

  // A station asked to quit, its supervisor last out.
  const std::string station = std::string(YaroInstanceName()) + "-quits";
  testsupport::ChildOptions options;
  options.directory = dir_.string();
  options.environment = {"YARO_INSTANCE=" + station, "XDG_RUNTIME_DIR="};
  options.log_file = (dir_ / "err").string();
  testsupport::Child supervisor({SUPERVISOR_PROGRAM}, options);
  auto ask = [&](const char* command) {
    return RunIn(station, {YAROCTL_PROGRAM, "request", kSupervisorPortName, command}, dir_).first;
  };
  ASSERT_TRUE(Eventually([&] { return ask("CMD_STATUS_TEXT") == 0; }, 30)) << Err();
  EXPECT_EQ(ask("CMD_QUIT"), 0);
  EXPECT_EQ(supervisor.Wait(std::chrono::seconds(30)), 0) << Err();
  EXPECT_EQ(left_behind(station), std::vector<std::string>{});
}
