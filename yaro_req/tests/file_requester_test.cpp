// The file requester on the headless back end: its paths, its lists over a station of its own
// (drive T: and the assign REQTEST:), and whole sessions driven by posted events while the
// task's port is still served.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "../src/file_lists.h"
#include "../src/file_paths.h"
#include "../src/icons.h"
#include "../src/req_internal.h"
#include "testsupport/temp_dir.h"
#include "requester_input.h"
#include "yaro_nt/tests/window_fixture.h"
#include "yaro/file.h"
#include "yaro/gadget.h"
#include "yaro/req.h"

using namespace window_test;
using namespace requester_input;
using namespace yaro::req;

namespace {

// Tests the file and entry-list requesters on a headless window back end that is selected through
// the environment when this initializer runs at static start-up, before any fixture. Path and list
// helpers are called directly. Whole sessions install a script of steps as the task's message
// procedure and then call the blocking requester; its loop serves the task's port, which delivers
// port-signal kicks to RunStep. Each step finds its window by title, posts clicks or keys and
// kicks the next step. SetUp builds a temporary drive with files, and TearDown removes the script
// before draining.
const bool kHeadless = [] { return setenv("YARO_WINDOWS", "headless", 1) == 0; }();

// Where the requester's gadgets are (from the bottom-left corner, y up) in a 470 × 400 window.
constexpr int kRowTop = 400 - 42 - 4;
// Gives the vertical centre of a list row, counting y upward from the bottom: rows are 14 pixels
// high and start 4 pixels below the list's top at 358. Row 0 is at 347 and row 1 at 333.
int RowY(int row) { return kRowTop - row * 14 - 7; }
// The device list is clicked 100 pixels in from the right edge, at x 370.
constexpr int kFileX = 40, kDeviceX = 470 - 100;
// Cancel is clicked 38 pixels in from the right edge, at x 432, on the same row as Ok.
constexpr int kOkX = 30, kCancelX = 470 - 38, kButtonY = 17;
constexpr int kParentX = 30, kNewFolderX = 126, kFolderY = 115;
constexpr int kFieldX = 200, kNameY = 66, kIncludeY = 42, kTypeY = 90;

class FileRequester : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    // The task's port is reused when one exists, because the requesters wait on PortFind(nullptr).
    ASSERT_NE(PortFind(nullptr) ? PortFind(nullptr) : PortCreate(0, 0, "File Requester Test"), nullptr);
    temp_ = std::make_unique<testsupport::TempDir>("reqfile");
    root_ = temp_->path() / "drive";
    std::filesystem::create_directories(root_ / "lib");
    // The registry text makes drive T: the temporary folder and gives it the label STATION, which
    // the device-list test later finds as "STATION::".
    ASSERT_TRUE(testsupport::RegistryUse(temp_->path() / "registry", "[Drives]\nT\t" + root_.string() + "\tSTATION\n"));
    // Every REQTEST: path in the tests therefore lands in drive/lib.
    ASSERT_NE(FileAssignSet("REQTEST:", "T::lib\\"), nullptr);
    for (const char* file : {"b.wav", "a.mp3", "c.txt", "page.htm", "Index.HTM", "sub/inner.wav", "sub/deeper/x.wav"})
      temp_->Write(std::string("drive/lib/") + file, "x");
    std::filesystem::create_directories(root_ / "lib" / "Albums");
    // Events left by earlier tests are drained so that they do not reach this test's requester.
    DrainEvents();
  }
  void TearDown() override {
    // The script procedure goes first, so that kicks still queued are drained without running
    // steps.
    MsgProcTaskSet(nullptr);
    DrainEvents();
    FileAssignSet("REQTEST:", "");
  }

  // What the operator does, step by step: each step waits until the window with its title is
  // open (the kick that runs it comes back until then), acts on it and kicks the next step.
  struct Step {
    // Compared with strcmp against the titles of open windows.
    const char* title;
    std::function<void(_WINDOW*)> act;
  };
  // Kept static because RunStep is installed as a plain function pointer and has no other way to
  // reach the script.
  static std::vector<Step> steps_;
  // Counts consecutive re-kicks of a step whose window has not appeared.
  static inline int waits_ = 0;
  // The kick travels the window system's queue, behind the events a step posted.
  static void Kick(uint32_t step) {
    SystemEvent kick{};
    kick.message = SYSMSG_PORT_SIGNAL;
    // The step is stored plus one, so a command of 0 is never taken for a step; RunStep subtracts
    // the one again.
    kick.wparam = step + 1;
    WindowPostSystemEvent(&kick);
  }
  // A step is due once its window is open; a step on the outer dialog also waits until the
  // dialogs it opened are gone, so that its clicks do not land while another loop runs.
  static _WINDOW* Due(uint32_t step) {
    const char* title = steps_[step].title;
    _WINDOW* window = WindowFindTitle(title);
    // Only a step that carries the first step's title waits for other dialogs. For example, in the
    // folder test an "Open File" step waits while "Folder Name" is still open.
    if (!window || std::strcmp(title, steps_[0].title) != 0) return window;
    for (const Step& other : steps_)
      if (std::strcmp(other.title, title) != 0 && WindowFindTitle(other.title)) return nullptr;
    return window;
  }
  static intptr_t RunStep(void*, _MESSAGE* message) {
    // Anything other than a kick returns 0 and is handled as usual by the requester loop.
    if (message->code != MSG_PORT_SIGNAL || message->command == 0) return 0;
    const uint32_t step = message->command - 1;
    MsgReply(nullptr, message);
    // A kick past the last step means the script is done and is answered without action.
    if (step >= steps_.size()) return WPROC_ANSWERED;
    _WINDOW* window = Due(step);
    if (!window) {
      // A dialog that never comes would leave its loop waiting for ever: fail at once instead.
      if (++waits_ > 20000) {
        ADD_FAILURE() << "step " << step << " never found its window \"" << steps_[step].title << "\"";
        // The requester's loop would otherwise wait for ever and never return to the test, so
        // recording the failure alone cannot end it.
        std::abort();
      }
      Kick(step);
      return WPROC_ANSWERED;
    }
    // The count restarts for each step that finds its window.
    waits_ = 0;
    steps_[step].act(window);
    // The next kick is posted only after this step's events, so it runs once they have been taken.
    Kick(step + 1);
    return WPROC_ANSWERED;
  }
  static void Script(std::vector<Step> steps) {
    steps_ = std::move(steps);
    waits_ = 0;
    MsgProcTaskSet(RunStep);
    // Nothing runs until the requester call starts serving the port, so step 0 acts on the opened
    // dialog.
    Kick(0);
  }
  uint64_t Ask(std::function<void(_WINDOW*)> script, char* path, uint32_t flags = 0, _REQFILE** record = nullptr,
               const ReqFileType* types = nullptr, int32_t* type_index = nullptr) {
    // A single step on the "Open File" window.
    return AskSteps({{"Open File", std::move(script)}}, path, flags, record, types, type_index);
  }
  uint64_t AskSteps(std::vector<Step> steps, char* path, uint32_t flags = 0, _REQFILE** record = nullptr,
                    const ReqFileType* types = nullptr, int32_t* type_index = nullptr) {
    Script(std::move(steps));
    // Blocks until the dialog ends; the length of 256 matches the 256-byte path buffers every
    // caller passes.
    const uint64_t result = ReqFileTag(nullptr, record, REQF_TAG_FLAGS, flags, REQF_TAG_LENGTH, 256, REQF_TAG_PATH, path,
                                       REQF_TAG_TYPES, types, REQF_TAG_TYPE_INDEX, type_index);
    MsgProcTaskSet(nullptr);
    // After the call returns, the dialog's window must have been closed.
    EXPECT_EQ(WindowFindTitle("Open File"), nullptr) << "the window is gone";
    DrainEvents();
    return result;
  }

  std::unique_ptr<testsupport::TempDir> temp_;
  std::filesystem::path root_;
};
std::vector<FileRequester::Step> FileRequester::steps_;

std::vector<std::string> Names(const ReqFileEntry* entries, int count) {
  std::vector<std::string> names;
  // Only the first count entries are read, so stale entries past the count are ignored.
  for (int i = 0; i < count; ++i) names.push_back(entries[i].text);
  return names;
}

TEST_F(FileRequester, PathsSplitAndWalkUp) {
  struct Case {
    const char* path;
    const char* volume;
    const char* directory;
    const char* name;
    const char* up;  // volume + directory of the parent
  };
  const Case cases[] = {
      {"REQTEST:sub/deeper/x.wav", "REQTEST:", "sub/deeper/", "x.wav", "REQTEST:sub/"},
      {"REQTEST:x.wav", "REQTEST:", "", "x.wav", "T::"},  // the assign's parent is on its drive
      {"T::lib/x.wav", "T:", ":lib/", "x.wav", "T::"},
      {"T::", "T:", ":", "", "T::"},                        // a drive's root stays
      {"plain.wav", "", "", "plain.wav", ""},
      {":x", "", ":", "x", ":"},
      {"a\\b\\c", "", "a\\b\\", "c", "a\\"},
      {"NOSUCH:dir/", "NOSUCH:", "dir/", "", "NOSUCH:"},
  };
  for (const Case& c : cases) {
    // Each path is split into volume, directory and name, and Parent of the split must give the
    // expected volume plus directory.
    const SplitPath split = Split(c.path);
    EXPECT_EQ(split.volume, c.volume) << c.path;
    EXPECT_EQ(split.directory, c.directory) << c.path;
    EXPECT_EQ(split.name, c.name) << c.path;
    const SplitPath up = Parent(split);
    EXPECT_EQ(up.volume + up.directory, c.up) << c.path;
  }
  EXPECT_EQ(DirectoryOf("REQTEST:sub/x.wav"), "REQTEST:sub/");
  EXPECT_EQ(DirectoryOf("REQTEST:x.wav"), "REQTEST:");
  // Names are refused when empty, when they are a dot name, when they hold a separator or a drive
  // colon, or when they hold control characters; 256 characters are also refused.
  for (const std::string& bad : std::initializer_list<std::string>{"", ".", "..", "a/b", "a\\b", "C:", "tab\there", "bell\a"}) EXPECT_FALSE(IsPlainName(bad)) << bad;
  EXPECT_FALSE(IsPlainName(std::string(256, 'n')));
  EXPECT_TRUE(IsPlainName("New Folder"));
  // Control bytes and the delete byte each become "?".
  EXPECT_EQ(Printable("a\x01" "b\nc\x7f"), "a?b?c?");
}

TEST_F(FileRequester, FileListsFilterSortAndCut) {
  // Static, so that the 5000-entry array is kept off the stack.
  static ReqFileEntry files[kReqFileMaxFiles];
  struct Case {
    const char* patterns;
    bool directories;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.htm", true, {"Albums", "sub", "Index.HTM", "page.htm"}},
      {"*.htm", false, {"Index.HTM", "page.htm"}},
      {"*.wav;*.mp3", false, {"a.mp3", "b.wav"}},
      {" *.wav ; *.WAV;b.*", false, {"b.wav"}},  // a file several patterns match is listed once
      {"../*;/etc/*;C::*", false, {}},              // patterns never name another directory
      {"", false, {}},
      {";;;", false, {}},
  };
  // With directories asked for, the two directories come before the matching files.
  for (const Case& c : cases)
    EXPECT_EQ(Names(files, BuildFileList(files, kReqFileMaxFiles, "REQTEST:", c.patterns, c.directories)), c.names)
        << c.patterns;
  // Places that cannot be listed give an empty list.
  for (const std::string& where : std::initializer_list<std::string>{"REQTEST:missing/", "REQTEST:b.wav/", "NOSUCH:", "Q::", std::string(600, 'x')})
    EXPECT_EQ(BuildFileList(files, kReqFileMaxFiles, where, "*", true), 0) << where;

  // A huge directory is cut at 5000 entries; names with control bytes are listed as they are.
  std::filesystem::create_directories(root_ / "huge");
  // 200 files more than the list holds, plus one name with control and escape bytes.
  for (int i = 0; i < kReqFileMaxFiles + 200; ++i) std::ofstream(root_ / "huge" / ("f" + std::to_string(i)));
  std::ofstream(root_ / "huge" / "ctl\x01\x1b[2J");
  EXPECT_EQ(BuildFileList(files, kReqFileMaxFiles, "T::huge/", "*", true), kReqFileMaxFiles);
  // A capacity of 3 still returns only the single entry that matches "ctl*", and its text is kept
  // byte for byte.
  EXPECT_EQ(BuildFileList(files, 3, "T::huge/", "ctl*", true), 1);
  EXPECT_STREQ(files[0].text, "ctl\x01\x1b[2J");
}

TEST_F(FileRequester, DeviceListHoldsAssignsDrivesAndLabels) {
  static ReqFileEntry devices[kReqFileMaxDevices];
  auto find = [&](int count, const char* text) -> const ReqFileEntry* {
    for (int i = 0; i < count; ++i)
      if (std::strcmp(devices[i].text, text) == 0) return &devices[i];
    return nullptr;
  };
  // Without directory mode, the list holds assigns and drives but no volume labels.
  int count = BuildDeviceList(devices, kReqFileMaxDevices, false);
  const ReqFileEntry* assign = find(count, "REQTEST:");
  ASSERT_NE(assign, nullptr);
  EXPECT_EQ(assign->flags, REQE_ASSIGN);
  const ReqFileEntry* drive = find(count, "T::");
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->flags, REQE_DRIVE | REQE_DRIVE_FIXED);
  EXPECT_GT(drive, assign) << "assigns come first";
  EXPECT_EQ(find(count, "STATION::"), nullptr) << "labels only in directory mode";
  count = BuildDeviceList(devices, kReqFileMaxDevices, true);
  const ReqFileEntry* label = find(count, "STATION::");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->flags, REQE_VOLUME);
  EXPECT_STREQ(label->text + kReqEntrySecondText, "STATION");
  // In directory mode, a drive's label entry follows directly after the drive's own entry.
  EXPECT_EQ(label, find(count, "T::") + 1);
  // Long assign names are left out; the list never overflows.
  ASSERT_NE(FileAssignSet((std::string(40, 'L') + ":").c_str(), "T::"), nullptr);
  // A 40-character assign name is left out of the list.
  EXPECT_EQ(find(BuildDeviceList(devices, kReqFileMaxDevices, false), (std::string(40, 'L') + ":").c_str()), nullptr);
  FileAssignSet((std::string(40, 'L') + ":").c_str(), "");
  // With room for one entry, exactly one is written.
  EXPECT_EQ(BuildDeviceList(devices, 1, true), 1);
}

TEST_F(FileRequester, PickingGoingUpTypingAndCancelling) {
  struct Case {
    const char* name;
    const char* initial;
    uint32_t flags;
    std::function<void(_WINDOW*)> script;
    uint64_t confirmed;
    const char* result;
  };
  // REQTEST: lists [Albums] [sub] a.mp3 b.wav c.txt Index.HTM page.htm; sub lists [deeper] inner.wav.
  const Case cases[] = {
      {"double-click a directory, click a file, OK", "REQTEST:", 0,
       [](_WINDOW* w) {
         // The double-click on row 1 enters sub, where row 1 is inner.wav, so the click after it
         // selects that file.
         DoubleClick(w, kFileX, RowY(1));
         Click(w, kFileX, RowY(1));
         Click(w, kOkX, kButtonY);
       },
       1, "REQTEST:sub/inner.wav"},
      {"a double-click on a file confirms; name only", "REQTEST:", REQF_NAME_ONLY,
       [](_WINDOW* w) { DoubleClick(w, kFileX, RowY(3)); }, 1, "b.wav"},
      {"directory mode gives the directory", "REQTEST:sub/", REQF_DIRECTORY,
       [](_WINDOW* w) {
         Click(w, kFileX, RowY(1));
         Click(w, kOkX, kButtonY);
       },
       1, "REQTEST:sub/"},
      {"up a directory, then Down twice picks the second entry", "REQTEST:sub/deeper/x.wav", 0,
       [](_WINDOW* w) {
         // The parent button takes the view from sub/deeper/ up to sub/ before the keys move the
         // selection.
         Click(w, kParentX, kFolderY);
         KeyPress(w, VKEY_DOWN);
         KeyPress(w, VKEY_DOWN);
         KeyPress(w, VKEY_DOWN);
         Click(w, kOkX, kButtonY);
       },
       1, "REQTEST:sub/inner.wav"},
      {"typed into the name field", "REQTEST:", 0,
       [](_WINDOW* w) {
         Click(w, kFieldX, kNameY);
         Type(w, "new.wav");
         KeyPress(w, VKEY_RETURN);
         Click(w, kOkX, kButtonY);
       },
       1, "REQTEST:new.wav"},
      {"cancel leaves the buffer", "REQTEST:", 0,
       [](_WINDOW* w) {
         Click(w, kFileX, RowY(3));
         Click(w, kCancelX, kButtonY);
       },
       0, "REQTEST:"},
      {"closing the window cancels", "REQTEST:", 0,
       [](_WINDOW* w) { Post(w, SYSMSG_CLOSE, 0, 0); }, 0, "REQTEST:"},
      {"clicks outside the rows change nothing", "REQTEST:", 0,
       [](_WINDOW* w) {
         // RowY(40) is −213, below the window; y 370 is above the list's top at 358. Neither click
         // selects anything, so Ok gives back the start path.
         Click(w, kFileX, RowY(40));
         Click(w, kFileX, 400 - 30);
         Click(w, kOkX, kButtonY);
       },
       1, "REQTEST:"},
  };
  for (const Case& c : cases) {
    char path[256];
    // Each case starts from its own copy of the initial path.
    std::strcpy(path, c.initial);
    EXPECT_EQ(Ask(c.script, path, c.flags), c.confirmed) << c.name;
    EXPECT_STREQ(path, c.result) << c.name;
  }
}

TEST_F(FileRequester, TheDeviceListTypesAndTheIncludeFieldChangeWhatIsListed) {
  static ReqFileEntry devices[kReqFileMaxDevices];
  const int count = BuildDeviceList(devices, kReqFileMaxDevices, false);
  int row = 0;
  while (row < count && std::strcmp(devices[row].text, "REQTEST:") != 0) ++row;
  // The device must be within the first rows so that a click at its row reaches it without
  // scrolling.
  ASSERT_LT(row, 20) << "REQTEST: is among the first visible devices";
  char path[256] = "T::";
  _REQFILE* record = nullptr;
  const uint64_t result = Ask(
      [row](_WINDOW* w) {
        Click(w, kDeviceX, RowY(row));
        Click(w, kFieldX, kIncludeY);
        // Three backspaces clear the field before the new patterns are typed.
        for (int i = 0; i < 3; ++i) KeyPress(w, VKEY_BACK);  // the default "*" goes
        Type(w, "*.wav;*.mp3");
        KeyPress(w, VKEY_RETURN);
        Click(w, kOkX, kButtonY);
      },
      path, 0, &record);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(result, 1u | uint64_t{1} << 32);
  EXPECT_STREQ(path, "REQTEST:");
  EXPECT_STREQ(record->pattern, "*.wav;*.mp3");
  // The include patterns filter the files only; both directories still head the list.
  EXPECT_EQ(Names(record->files, record->file_count), (std::vector<std::string>{"Albums", "sub", "a.mp3", "b.wav"}));
  ReqFileFree(record);

  // The type field's pop-up list: its second item takes the "Pages" patterns.
  ReqFileType types[3] = {};
  std::strcpy(types[0].name, "Audio");
  std::strcpy(types[0].patterns, "*.wav;*.mp3");
  std::strcpy(types[1].name, "Pages");
  std::strcpy(types[1].patterns, "*.htm");
  int32_t index = 0;
  std::strcpy(path, "REQTEST:");
  // The second "Open File" step waits, through Due, until the "File Type" pop-up has closed before
  // it clicks Ok.
  Script({{"Open File", [](_WINDOW* w) { Click(w, kFieldX, kTypeY); }},
          {"File Type", [](_WINDOW* w) { Click(w, 50, w->height - 17 - 1 - 16 - 8); }},
          {"Open File", [](_WINDOW* w) { Click(w, kOkX, kButtonY); }}});
  // The starting pattern "*.wav" is replaced by the patterns of the type picked in the pop-up.
  EXPECT_EQ(ReqFileTag(nullptr, &record, REQF_TAG_PATH, path, REQF_TAG_TYPES, types, REQF_TAG_TYPE_INDEX, &index,
                       REQF_TAG_PATTERN, "*.wav"),
            1u | uint64_t{1} << 32);
  MsgProcTaskSet(nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_STREQ(record->pattern, "*.htm");
  // The type's text combines its name with its patterns in parentheses.
  EXPECT_STREQ(record->type_text, "Pages (*.htm)");
  EXPECT_EQ(Names(record->files, record->file_count), (std::vector<std::string>{"Albums", "sub", "Index.HTM", "page.htm"}));
  ReqFileFree(record);
}

// Clicking into another window of the task beeps and changes nothing; another task's request
// is answered while the requester is open.
TEST_F(FileRequester, OtherWindowsBeepAndTheTaskKeepsAnswering) {
  _WINDOW* other = WindowCreate(OWNER_TASK, nullptr, WA_WIDTH, 200, WA_HEIGHT, 100, WA_IMAGE, 1, WA_TITLE, "Other");
  ASSERT_NE(other, nullptr);
  DrainEvents();
  // The beep count before the session, so that only the beeps caused by the session are compared.
  const uint32_t beeps = WindowBeepCount();
  _PORT* own = PortFind(nullptr);
  int32_t answer = 0;
  std::thread peer;
  char path[256] = "REQTEST:";
  const uint64_t result = Ask(
      [&](_WINDOW* w) {
        // Each of these two inputs lands in another window of the task and is expected to give one
        // beep, checked below as a count of 2.
        Click(other, 50, 50);
        KeyPress(other, 'A', 'a');
        // The request's answer comes from the task's default procedure, which then cancels.
        MsgProcTaskSet([](void*, _MESSAGE* message) -> intptr_t {
          if (message->code != MSG_REQUEST) return 0;
          message->secondary = 42;
          MsgReply(nullptr, message);
          _WINDOW* window = WindowFindTitle("Open File");
          // The requester's loop calls this procedure from inside its own loop, and the posted
          // Cancel click then ends the session with 0.
          Click(window, kCancelX, kButtonY);
          return WPROC_ANSWERED;
        });
        // The peer thread sends a request to the task's port and waits on a reply port of its own,
        // so the answer can only come while the requester loop keeps serving the task's messages.
        peer = std::thread([&, w] {
          (void)w;
          _PORT* reply = PortCreate(0, 0, nullptr);
          _MESSAGE* request = MsgCreate(MSG_REQUEST, 0, 0, 0, 0);
          request->reply_port = reply;
          MsgSend(own, request);
          MsgWait(reply, 0, request);
          answer = request->secondary;
          MsgDelete(request);
          PortDelete(reply);
        });
      },
      path);
  // The thread is joined only after the requester has returned, which happens after the request
  // was answered.
  peer.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(WindowBeepCount() - beeps, 2u) << "the click and the key in the other window";
  WindowDelete(other);
}

TEST_F(FileRequester, NewFolderNewAssignRenameAndDelete) {
  auto answer = [](const char* text) {
    return [text](_WINDOW* w) {
      Click(w, 100, 44);  // the field selects all of its text when it becomes active
      Type(w, text);
      KeyPress(w, VKEY_RETURN);
    };
  };
  // REQTEST: then lists [Albums] [Jingles] [sub] a.mp3 b.wav c.txt ...: c.txt is row 5.
  char path[256] = "REQTEST:";
  const uint64_t result = AskSteps(
      {{"Open File", [](_WINDOW* w) { Click(w, kNewFolderX, kFolderY); }},
       {"Folder Name", answer("Jingles")},
       {"Open File", [](_WINDOW* w) { Click(w, kNewFolderX + 56, kFolderY); }},
       {"Assign Name:", answer("PROMOS")},
       {"Open File", [](_WINDOW* w) { Click(w, kNewFolderX + 56, kFolderY); }},
       {"Assign Name:", answer("reqtest")},  // refused: the station's assign stays where it was
       {"Open File", [](_WINDOW* w) { Click(w, kFileX, RowY(5), SYSKEYS_ALT); }},
       {"Rename File/Dir", answer("d.txt")},
       {"Open File", [](_WINDOW* w) { Click(w, kNewFolderX, kFolderY); }},
       {"Folder Name", answer("bad/name")},  // refused: a beep, nothing made
       {"Open File",
        [](_WINDOW* w) {
          // Row 4 first, so the click on row 5 is never taken for a second click of the rename's.
          Click(w, kFileX, RowY(4));
          Click(w, kFileX, RowY(5));
          KeyPress(w, VKEY_DELETE);
        }},
       {"OK To Delete File/Dir <d.txt>?", [](_WINDOW* w) { Click(w, 50, 19); }},
       {"Open File", [](_WINDOW* w) { Click(w, kCancelX, kButtonY); }}},
      path, REQF_DELETE_KEY | REQF_ALT_RENAME);
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "lib" / "Jingles"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "lib" / "bad"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "lib" / "c.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "lib" / "d.txt")) << "renamed, then deleted";
  // FileAssignGet expands the text in place, so PROMOS: must resolve to the same folder as
  // REQTEST:.
  char expanded[256] = "PROMOS:x";
  EXPECT_NE(FileAssignGet(expanded), nullptr);
  EXPECT_STREQ(expanded, "T::lib\\x") << expanded;
  FileAssignSet("PROMOS:", "");
  // "reqtest" was refused, so REQTEST: must still expand to the folder set in SetUp.
  std::strcpy(expanded, "REQTEST:x");
  FileAssignGet(expanded);
  EXPECT_STREQ(expanded, "T::lib\\x");

  // Without the flags, Alt+click and Delete do nothing; with 0x20 directories stay.
  std::strcpy(path, "REQTEST:");
  Ask(
      [](_WINDOW* w) {
        Click(w, kFileX, RowY(1), SYSKEYS_ALT);
        KeyPress(w, VKEY_DELETE);
        Click(w, kCancelX, kButtonY);
      },
      path, REQF_NO_FOLDERS | REQF_DELETE_KEY | REQF_ALT_RENAME);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "lib" / "Jingles"));
}

TEST_F(FileRequester, HostileStartsOpenAndCancel) {
  const std::string long_path(300, 'a');
  const char* paths[] = {"::::", "C::../../../../etc/", "REQTEST:\x01\x02/\x1b", "REQTEST:sub/deeper/../../..//",
                         "T:://///////////", "?*:*?"};
  for (const char* start : paths) {
    char path[256];
    // Each start is copied with snprintf, so starts of any length fit the 256-byte buffer.
    std::snprintf(path, sizeof path, "%s", start);
    EXPECT_EQ(Ask([](_WINDOW* w) { Click(w, kCancelX, kButtonY); }, path), 0u) << start;
  }
  // A path without a terminator inside the length, and absurd lengths, are read and written within bounds.
  char unterminated[8];
  std::memset(unterminated, 'z', sizeof unterminated);
  Script({{"Open File", [](_WINDOW* w) { Click(w, kOkX, kButtonY); }}});
  // The length of 8 covers the whole unterminated buffer.
  EXPECT_EQ(ReqFileTag(nullptr, nullptr, REQF_TAG_LENGTH, sizeof unterminated, REQF_TAG_PATH, unterminated), 1u);
  // After Ok, the first seven bytes stay "z" and the last byte becomes the terminator, so nothing
  // is written past the eight bytes.
  EXPECT_STREQ(std::string(unterminated, 7).c_str(), "zzzzzzz");
  EXPECT_EQ(unterminated[7], '\0');
  for (intptr_t length : {intptr_t{0}, intptr_t{-5}}) {
    char buffer[16] = "REQTEST:";
    Script({{"Open File", [](_WINDOW* w) { Click(w, kOkX, kButtonY); }}});
    EXPECT_EQ(ReqFileTag(nullptr, nullptr, REQF_TAG_LENGTH, length, REQF_TAG_PATH, buffer), 1u);
    // With a length of zero or a negative length, the buffer is neither read as a path nor
    // written.
    EXPECT_STREQ(buffer, "REQTEST:") << "nothing written with length " << length;
  }
  MsgProcTaskSet(nullptr);
}

// The entry-list requester: a caller's entries marked by clicks, the last clicked one's text
// given back; a double-click ends it; the type field steps with Up and Down.
TEST_F(FileRequester, EntryListMarksAndGivesTheLastClickedText) {
  // Only four entries are filled; the fifth stays zeroed.
  ReqFileEntry entries[5] = {};
  std::strcpy(entries[0].text, "Alpha");
  std::strcpy(entries[1].text, "Beta");
  entries[1].flags = REQE_OLIVE;
  std::strcpy(entries[2].text, "Gamma");
  std::strcpy(entries[2].text + kReqEntrySecondText, "Second Gamma");
  entries[2].flags = REQE_SECOND_TEXT;
  std::strcpy(entries[3].text, "Delta");
  // A 350 × 305 window: rows start 4 pixels below the list's top edge.
  auto row_y = [](int row) { return 305 - 42 - 4 - row * 14 - 7; };
  ReqFileType types[3] = {};
  std::strcpy(types[0].name, "Carts");
  std::strcpy(types[0].patterns, "*.crt");
  std::strcpy(types[1].name, "Shifts");
  std::strcpy(types[1].patterns, "*.sft");
  struct Case {
    const char* name;
    long clickable;
    std::function<void(_WINDOW*)> act;
    int result;
    const char* text;
    uint32_t marks;  // bit n: entry n marked afterwards
    int32_t type_index;
  };
  const Case cases[] = {
      {"marks toggle; Ok gives the last clicked text", 4,
       [&](_WINDOW* w) {
         // Alpha is toggled twice and so ends unmarked, Beta stays marked (0b10), and the text
         // returned is Alpha's, the last one clicked.
         Click(w, 40, row_y(0));
         Click(w, 40, row_y(1));
         Click(w, 40, row_y(0));
       },
       REQS_OK, "Alpha", 0b10, 0},
      {"a double-click marks and ends", 4,
       [&](_WINDOW* w) {
         DoubleClick(w, 40, row_y(2));
       },
       REQL1_DOUBLE_CLICK, "Gamma", 0b100, 0},
      {"only the clickable entries take clicks; rows past the end are ignored", 1,
       [&](_WINDOW* w) {
         // With one clickable entry, row 1 takes no click and row 7 is past the entries, so
         // nothing is marked and the buffer keeps "start".
         Click(w, 40, row_y(1));
         Click(w, 40, row_y(7));
       },
       REQS_OK, "start", 0, 0},
      {"the type steps with Down; Return in the text field ends with 2", 4,
       [&](_WINDOW* w) {
         // The click at y 66 selects the type field; after the two Down presses the expected index
         // is 1.
         Click(w, 200, 66);
         KeyPress(w, VKEY_DOWN);
         KeyPress(w, VKEY_DOWN);
         // The typed "x" is appended to "start", and Return in the field ends the dialog with
         // REQS_KEY.
         Click(w, 200, 42);
         Type(w, "x");
         KeyPress(w, VKEY_RETURN);
       },
       REQS_KEY, "startx", 0, 1},
      {"cancel gives nothing back", 4,
       [&](_WINDOW* w) {
         // Row 3 is still marked after Cancel (0b1000), but the buffer keeps "start".
         Click(w, 40, row_y(3));
         Click(w, 350 - 38, 17);
       },
       REQS_CANCELLED, "start", 0b1000, 0},
  };
  for (const Case& c : cases) {
    // The entries are shared by all cases, so the marks left by the previous case are cleared
    // first.
    for (ReqFileEntry& entry : entries) entry.flags &= ~REQE_MARKED;
    char buffer[64] = "start";
    int32_t type_index = 0;
    // Once the clicks are taken, marked rows are cyan and the others white.
    auto check_rows = [&](_WINDOW* w) {
      // Only cases that end with Ok get this second step; it samples x 300 on each of the four
      // rows.
      if (c.result != REQS_OK) return;
      for (int row = 0; row < 4; ++row)
        EXPECT_EQ(ImgGetPixel(w, 300, row_y(row)), (c.marks >> row & 1) ? 0x00FFFF : 0xFFFFFF) << c.name << row;
      // When the environment variable is set, a screenshot is written to the file it names.
      if (const char* keep = getenv("MARVANE_KEEP_SCREENSHOT")) WindowScreenshot(w, keep);
      // The click at (30, 17) presses Ok and ends the dialog.
      Click(w, 30, 17);
    };
    if (c.result == REQS_OK) Script({{"Carts", c.act}, {"Carts", check_rows}});
    else Script({{"Carts", c.act}});
    const int result = ReqList1Tag(nullptr, nullptr, REQF_TAG_TITLE, "Carts", REQF_TAG_ENTRIES, entries, REQF_TAG_SHOWN, 4,
                                   REQF_TAG_CLICKABLE, c.clickable, REQF_TAG_LENGTH, sizeof buffer, REQF_TAG_PATH, buffer,
                                   REQF_TAG_TYPES, types, REQF_TAG_TYPE_INDEX, &type_index);
    MsgProcTaskSet(nullptr);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_STREQ(buffer, c.text) << c.name;
    uint32_t marks = 0;
    for (int i = 0; i < 4; ++i) marks |= (entries[i].flags & REQE_MARKED) ? 1u << i : 0;
    EXPECT_EQ(marks, c.marks) << c.name;
    // The type index is checked only when the dialog was not cancelled.
    if (result != REQS_CANCELLED) {
      EXPECT_EQ(type_index, c.type_index) << c.name;
    }
  }

  // Hostile calls: no entries, an array without its empty entry (bounded by the count shown),
  // absurd counts and type indexes, no buffer.
  ReqFileEntry unterminated[3];
  for (ReqFileEntry& entry : unterminated) {
    entry = ReqFileEntry{};
    // Every byte of the text is 'E', so no entry text has a NUL anywhere.
    std::memset(entry.text, 'E', sizeof entry.text);  // no terminator at all
  }
  // Starts at 1 << 30 and is then −7 on the second pass; the list requester resets both to 0.
  int32_t wild_index = 1 << 30;
  for (ReqFileEntry* array : {static_cast<ReqFileEntry*>(nullptr), unterminated}) {
    // Without a title tag, the list requester's window is found as "Open File"; the click lands on
    // row 0, then Ok.
    Script({{"Open File", [](_WINDOW* w) { Click(w, 40, 305 - 42 - 4 - 7); Click(w, 30, 17); }}});
    EXPECT_EQ(ReqList1Tag(nullptr, nullptr, REQF_TAG_ENTRIES, array, REQF_TAG_SHOWN, 3, REQF_TAG_CLICKABLE, 1 << 30,
                          REQF_TAG_TYPES, types, REQF_TAG_TYPE_INDEX, &wild_index, REQF_TAG_FLAGS, 0xFFFFFFFF),
              REQS_OK);
    MsgProcTaskSet(nullptr);
    EXPECT_EQ(wild_index, 0);
    wild_index = -7;
  }
}

// Both requesters keep at least 300 x 250 pixels, whatever size they are asked to take.
TEST_F(FileRequester, TheRequestersKeepTheirMinimumSize) {
  std::vector<std::pair<int, int>> sizes;
  auto shrink_and_cancel = [&](_WINDOW* w) {
    // The requested sizes: 100 × 100 becomes 300 × 250, 299 × 600 becomes 300 × 600, and −5 × −5
    // becomes 300 × 250.
    for (const auto& [width, height] : {std::pair{100, 100}, std::pair{299, 600}, std::pair{-5, -5}}) {
      WindowSetSize(w, WSIZE_SET_WIDTH | WSIZE_SET_HEIGHT, 0, 0, width, height);
      sizes.emplace_back(w->width, w->height);
    }
    // After the mode tags are set, the fourth recorded size must still be 300 × 250.
    WindowSetModeTags(w, 706, -1000, 707, -1000);
    sizes.emplace_back(w->width, w->height);
    const auto cancel = GadgetFind(w, GadgetCode("R_NO"));
    // Clicks 5 pixels inside Cancel from its coordinates, so the click lands wherever the resize
    // has moved the button.
    Click(w, static_cast<int>(GadgetCoords(cancel, 0)) + 5, static_cast<int>(GadgetCoords(cancel, 1)) + 5);
  };
  const std::vector<std::pair<int, int>> expected = {{300, 250}, {300, 600}, {300, 250}, {300, 250}};
  char path[256] = "REQTEST:";
  EXPECT_EQ(Ask(shrink_and_cancel, path), REQS_CANCELLED);
  EXPECT_EQ(sizes, expected) << "file requester";
  sizes.clear();
  Script({{"Carts", shrink_and_cancel}});
  EXPECT_EQ(ReqList1Tag(nullptr, nullptr, REQF_TAG_TITLE, "Carts"), REQS_CANCELLED);
  MsgProcTaskSet(nullptr);
  EXPECT_EQ(sizes, expected) << "entry-list requester";
}

TEST(RequesterIcons, NamesAndTheEntriesThatShowThem) {
  const char* const names[] = {"REQF_BACKDIR",  "REQF_SHOWDIR",   "REQF_NEWDIR",      "REQF_NEWASSIGN",
                               "REQF_TYPE_DIR", "REQF_TYPE_CD",   "REQF_TYPE_DISK",   "REQF_TYPE_REMOTE",
                               "REQF_TYPE_REMOVE", "REQF_TYPE_ASSIGN"};
  // The names are listed in the order of the Icon values, so index i must map to icon i and back
  // again.
  for (int i = 0; i < kIconCount; ++i) {
    Icon icon;
    ASSERT_TRUE(IconByName(names[i], &icon)) << names[i];
    EXPECT_EQ(static_cast<int>(icon), i);
    EXPECT_STREQ(IconName(icon), names[i]);
    // Each is a picture of its own, not the face alone.
    const _BITMAP* bitmap = IconOnFace(icon);
    ASSERT_EQ(bitmap->width, kIconSize);
    int drawn = 0;
    // Counts the pixels that differ from the face colour; more than 20 means the icon draws a
    // picture of its own.
    for (int p = 0; p < kIconSize * kIconSize; ++p) drawn += bitmap->pixels[p] != ImgColourMap(kFace);
    EXPECT_GT(drawn, 20) << names[i];
  }
  Icon icon;
  // Only an exact match names an icon: null, empty, a bare prefix, lowercase and a trailing space
  // are all refused.
  for (const char* name : {static_cast<const char*>(nullptr), "", "REQF_", "reqf_backdir", "REQF_BACKDIR "})
    EXPECT_FALSE(IconByName(name, &icon)) << (name ? name : "null");

  struct Case {
    uint32_t flags;
    bool device_list;
    bool shown;
    Icon icon;
  };
  const Case cases[] = {
      {REQE_DIRECTORY, false, true, Icon::kTypeDir},    {REQE_FILE, false, false, Icon::kTypeDir},
      {REQE_ASSIGN, true, true, Icon::kTypeAssign},      {REQE_DRIVE | 2, true, true, Icon::kTypeRemove},
      {REQE_DRIVE | 3, true, true, Icon::kTypeDisk},     {REQE_DRIVE | 4, true, true, Icon::kTypeRemote},
      {REQE_DRIVE | 5, true, true, Icon::kTypeCd},       {REQE_DRIVE | 6, true, true, Icon::kTypeDisk},
      {REQE_DRIVE, true, true, Icon::kTypeDisk},         {REQE_VOLUME | 5, true, true, Icon::kTypeCd},
      {0, true, false, Icon::kTypeDir},                  {0xFFFFFFFF, true, true, Icon::kTypeAssign},
  };
  for (const Case& c : cases) {
    // A preset value; the icon found is compared only when the entry shows one.
    Icon found = Icon::kTypeDir;
    EXPECT_EQ(EntryIcon(c.flags, c.device_list, &found), c.shown) << std::hex << c.flags;
    if (c.shown) {
      EXPECT_EQ(found, c.icon) << std::hex << c.flags;
    }
  }
}

// The folder buttons show their icons, and directory and device rows theirs; files none.
TEST_F(FileRequester, TheIconsAreDrawnOnTheButtonsAndBesideTheEntries) {
  // Whether the icon's drawn pixels are at (x, y) (its bottom-left corner) in the window.
  auto shows = [](_WINDOW* w, Icon icon, int x, int y) {
    const _BITMAP* bitmap = IconOnFace(icon);
    int differing = 0;
    // Only the icon's non-face pixels are compared. Bitmap row 0 is the top, while window y counts
    // upward, so row r sits at y + kIconSize − 1 − r.
    for (int row = 0; row < kIconSize; ++row)
      for (int px = 0; px < kIconSize; ++px) {
        const uint32_t pixel = bitmap->pixels[row * kIconSize + px];
        if (pixel == ImgColourMap(kFace)) continue;
        differing += static_cast<uint32_t>(ImgGetPixel(w, x + px, y + kIconSize - 1 - row)) != pixel;
      }
    return differing == 0;
  };
  char path[256] = "REQTEST:";
  Ask(
      [&](_WINDOW* w) {
        const std::pair<uint32_t, Icon> buttons[] = {{GadgetCode("PRNT"), Icon::kBackDir},
                                                     {GadgetCode("SDIR"), Icon::kShowDir},
                                                     {GadgetCode("NEWD"), Icon::kNewDir},
                                                     {GadgetCode("NEWA"), Icon::kNewAssign}};
        for (const auto& [id, icon] : buttons) {
          _GADGET* button = GadgetFind(w, id);
          ASSERT_NE(button, nullptr) << id;
          // The icon is centred in its button, offset by half of the difference between the
          // button's size and the icon's size in each direction.
          const int x = static_cast<int>(GadgetCoords(button, 0)) + (kIconButtonWidth - kIconSize) / 2;
          const int y = static_cast<int>(GadgetCoords(button, 1)) + (kIconButtonHeight - kIconSize) / 2;
          EXPECT_TRUE(shows(w, icon, x, y)) << id;
          // A different icon must not match at the same place, so the check cannot pass on the
          // face colour alone.
          EXPECT_FALSE(shows(w, icon == Icon::kBackDir ? Icon::kNewDir : Icon::kBackDir, x, y)) << id;
        }
        // Rows: [Albums] [sub] a.mp3 …; the device list starts with the assigns.
        _GADGET* files = GadgetFind(w, GadgetCode("LST1"));
        const int files_x = static_cast<int>(GadgetCoords(files, 0)) + 4;
        const int files_top = static_cast<int>(GadgetCoords(files, 4)) + 1;
        // Gives the bottom edge of a 14-pixel row that starts 4 pixels below the list's top; for
        // example, row 0 ends at top − 17.
        auto row_bottom = [](int top, int row) { return top - 4 - (row + 1) * 14 + 1; };
        EXPECT_TRUE(shows(w, Icon::kTypeDir, files_x, row_bottom(files_top, 0)));
        EXPECT_TRUE(shows(w, Icon::kTypeDir, files_x, row_bottom(files_top, 1)));
        // Row 2 is the file a.mp3, which shows no icon.
        EXPECT_FALSE(shows(w, Icon::kTypeDir, files_x, row_bottom(files_top, 2))) << "a file has none";
        _GADGET* devices = GadgetFind(w, GadgetCode("LST2"));
        const int devices_x = static_cast<int>(GadgetCoords(devices, 0)) + 4;
        const int devices_top = static_cast<int>(GadgetCoords(devices, 4)) + 1;
        EXPECT_TRUE(shows(w, Icon::kTypeAssign, devices_x, row_bottom(devices_top, 0)));
        if (const char* keep = getenv("MARVANE_KEEP_SCREENSHOT")) WindowScreenshot(w, keep);
        Click(w, kCancelX, kButtonY);
      },
      path);
}

}  // namespace
