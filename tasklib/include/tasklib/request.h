// Requests between tasks: a message with code word 256 sent to another task's port, the
// caller blocking until the very message comes back replied. The supervisor and audio-handler
// client calls every program uses are built on it.
#pragma once
#include <cstdint>

#include "tasklib/cart_entry.h"
#include "yaro/port.h"

// Request status words.
constexpr int32_t REQ_OK = 0;
constexpr int32_t REQ_NOT_FOUND = -1;   // not found or refused
constexpr int32_t REQ_BAD_ARGUMENT = -3;  // unknown group, cart list or identifier
constexpr int32_t REQ_NO_MEMORY = -5;
constexpr int32_t REQ_UNKNOWN_SUPERVISOR = 1;  // command not known to the supervisor
constexpr int32_t REQ_UNKNOWN_TASK = 2;        // command not known to a small task

constexpr const char* kSupervisorPortName = "Marvane Supervisor";

// Commands every task understands.
constexpr uint32_t CMD_STATUS_TEXT = 1;  // buffer 2: the task's banner; the audio handler's identity
constexpr uint32_t CMD_QUIT = 3;

// Supervisor requests, served on "Marvane Supervisor". Each code is named here once; the
// supervisor dispatches from a table of these names.
constexpr uint32_t SV_STOP = 0x2000;                // as CMD_QUIT
constexpr uint32_t SV_GROUP_LIST = 0x13000;
constexpr uint32_t SV_HANDLER_LIST = 0x13001;
constexpr uint32_t SV_READ_CONFIG_FILE = 0x13006;   // buffer 0: station file name inside CART_INFO:
constexpr uint32_t SV_CART_LISTS = 0x13007;
constexpr uint32_t SV_WRITE_CONFIG_FILE = 0x13008;  // writes CART_INFO:station.cfg
constexpr uint32_t SV_REGISTER = 0x13010;
constexpr uint32_t SV_UNREGISTER = 0x13011;
constexpr uint32_t SV_CART_LIST_OPEN = 0x13020;
constexpr uint32_t SV_CART_LIST_CLOSE = 0x13021;
constexpr uint32_t SV_CART_READ = 0x13022;
constexpr uint32_t SV_CART_WRITE = 0x13023;
constexpr uint32_t SV_CART_DELETE = 0x13024;
constexpr uint32_t SV_CART_ENTRY_NEW = 0x13025;
constexpr uint32_t SV_CART_ENTRIES_FREE = 0x13026;
constexpr uint32_t SV_CART_EXISTS = 0x13027;
constexpr uint32_t SV_CART_RENAME = 0x13028;
constexpr uint32_t SV_CART_MOVE = 0x13029;
// Many carts read at once, for a task that fills a list with a whole group: as 0x13022 for each
// of argument word 1 identifiers of 32 bytes in buffer 0 (at most SV_CARTS_PER_REQUEST),
// inserted one after the other; buffer 2 (optional) receives the entries read per identifier
// (32-bit each). Secondary = entries read in all, argument word 1 = identifiers handled.
constexpr uint32_t SV_CARTS_READ = 0x1302A;
// On a busy machine every request a task waits for costs the two tasks a wake-up each: a large
// group opens in few requests. A batch of carts stays a few megabytes of public memory.
constexpr int32_t SV_CARTS_PER_REQUEST = 2000;
constexpr uint32_t SV_INDEX_SAVE = 0x13051;
constexpr uint32_t SV_SHIFT_CFG_WRITE = 0x13052;
constexpr uint32_t SV_SHIFT_CFG_READ = 0x13053;
constexpr uint32_t SV_SHIFT_CFG_NAME = 0x13054;
constexpr uint32_t SV_PLAY_HISTORY = 0x13105;
constexpr uint32_t SV_RECORD_SUMMARY = 0x13200;
constexpr uint32_t SV_FIELD_READ = 0x13201;
constexpr uint32_t SV_RECORD_SEARCH = 0x13202;
constexpr uint32_t SV_RECORD_TEST = 0x13203;
// The summaries of consecutive records from argument word 0 on, 88 bytes each as 0x13200 gives
// them, as many as argument word 1 asks, buffer 2 holds and SV_SUMMARIES_PER_REQUEST allows.
// Secondary = argument word 1 = summaries written; none (past the end): secondary -1, status
// the error, as 0x13200.
constexpr uint32_t SV_RECORD_SUMMARIES = 0x13204;
constexpr int32_t SV_SUMMARIES_PER_REQUEST = 16384;
constexpr uint32_t SV_CART_GROUP_FIND = 0x13210;
constexpr uint32_t SV_GROUP_NEXT_CART = 0x13300;
constexpr uint32_t SV_ROTATION_SHUFFLE = 0x13301;
constexpr uint32_t SV_CARTINDEX_UPDATE = 0x13302;
constexpr uint32_t SV_PLAY_RECORD = 0x13303;
constexpr uint32_t SV_ARTIST_COUNT = 0x13310;
constexpr uint32_t SV_ARTIST_NEXT = 0x13311;
constexpr uint32_t SV_TYPE_COUNT = 0x13312;
constexpr uint32_t SV_TYPE_NEXT = 0x13313;
constexpr uint32_t SV_PACKET_COUNT = 0x13314;
constexpr uint32_t SV_PACKET_NEXT = 0x13315;
constexpr uint32_t SV_SCHEDULE_HOUR = 0x13400;
constexpr uint32_t SV_SLOT_ADDRESS = 0x13410;
constexpr uint32_t SV_SLOT_REPLACE = 0x13411;
constexpr uint32_t SV_SLOT_INSERT = 0x13412;
constexpr uint32_t SV_SLOT_DELETE = 0x13413;
constexpr uint32_t SV_SLOT_RECOMPUTE = 0x13414;
constexpr uint32_t SV_SHIFT_HEADER = 0x13415;
constexpr uint32_t SV_FAILSAFE_NEXT = 0x13416;

// Options of the cart requests (argument word 3).
constexpr uint32_t SV_OPT_DELETE_ANY = 0x1;    // 0x13024 without a group: every record of the identifier
constexpr uint32_t SV_OPT_ALL_FLAGS = 0x10;    // keep every flag of the stored cart
constexpr uint32_t SV_OPT_DATABASE = 0x200;    // the database (or the text-file store), whatever the group

// Audio-handler requests, served on the handler's port (the cart's handler when sent to port 0).
constexpr uint32_t AH_LOAD = 257;
constexpr uint32_t AH_UNLOAD = 258;
constexpr uint32_t AH_PLAY = 259;
constexpr uint32_t AH_STOP = 260;
constexpr uint32_t AH_SEEK = 261;
constexpr uint32_t AH_PAUSE = 262;
constexpr uint32_t AH_RECORD_PREPARE = 273;
constexpr uint32_t AH_RECORD_UNLOAD = 274;
constexpr uint32_t AH_RECORD_START = 275;
constexpr uint32_t AH_RECORD_STOP = 276;
constexpr uint32_t AH_SET_LEVEL = 288;
constexpr uint32_t AH_SET_LEVEL_ALT = 289;
constexpr uint32_t AH_MEDIA_DELETE_RESIDENT = 291;
constexpr uint32_t AH_MEDIA_COPY = 292;
constexpr uint32_t AH_MEDIA_ARCHIVE = 293;
constexpr uint32_t AH_MEDIA_RESTORE = 294;
constexpr uint32_t AH_MEDIA_COPY_GROUPS = 295;
constexpr uint32_t AH_MEDIA_DELETE_ARCHIVE = 296;
constexpr uint32_t AH_BUS_ROUTE_PLAY = 304;
constexpr uint32_t AH_BUS_ROUTE_RECORD = 305;
constexpr uint32_t AH_RECUE = 4096;
constexpr uint32_t AH_ELAPSED = 4097;
constexpr uint32_t AH_LENGTH = 4098;
constexpr uint32_t AH_HANDLER_NAME = 4112;
constexpr uint32_t AH_FREE_RECORD_TIME = 4115;
constexpr uint32_t AH_VERIFY_AUDIO = 4121;
constexpr uint32_t AH_NO_OPERATION = 8192;
constexpr uint32_t AH_PLAYBACK_SPEED = 135188;
constexpr uint32_t AH_MEDIA_FREE_SPACE = 135189;
constexpr uint32_t AH_WAVEFORM_OVERVIEW = 135200;
constexpr uint32_t AH_FORMAT_STEP = 135201;
constexpr uint32_t AH_METERS = 135202;

// Announcer requests, served on "Marvane Announcer". Everything the announcer's window offers is
// one of these, so operators, scripts and the window reach the same operations. An entry is
// named by the object word (an entry of the on-air list; anything else is refused) or, when
// that is 0, by its serial number in argument word 0. Status 0 done, -1 refused or not found.
constexpr const char* kAnnouncerPortName = "Marvane Announcer";
constexpr uint32_t ANN_REMOTE_START = 0x50001;     // cart-list word: the entry to start (optional)
constexpr uint32_t ANN_LISTS = 0x50100;            // secondary: on-air list; arguments 0-3: on-air,
                                                   // clipboard, hot and preview lists
constexpr uint32_t ANN_SNAPSHOT = 0x50101;         // buffer 2 receives an OnAirSnapshot
constexpr uint32_t ANN_PLAY_NEXT = 0x50102;
constexpr uint32_t ANN_FADE_STOP_SKIP = 0x50103;
constexpr uint32_t ANN_FAILSAFE = 0x50104;         // a0: 1 on, 0 off; a1: 1 without the log event
constexpr uint32_t ANN_LOAD_SHIFT = 0x50105;       // the next shift by hand; secondary: entries read
constexpr uint32_t ANN_SELECT = 0x50106;           // the entry becomes selected
constexpr uint32_t ANN_MAKE_CURRENT = 0x50107;     // the entry becomes current, nothing starts
constexpr uint32_t ANN_MOVE = 0x50108;             // the selected entry: a0 < 0 up, > 0 down
constexpr uint32_t ANN_CUT = 0x50109;              // the selected entry (its group when condensed)
constexpr uint32_t ANN_PASTE = 0x5010A;            // the clipboard below the selected entry
constexpr uint32_t ANN_CLEAR = 0x5010B;            // clear as the operator: refused while one plays
constexpr uint32_t ANN_PAUSE = 0x5010C;            // a0: 0 the current entry, 1 the selected one
constexpr uint32_t ANN_STOP_SELECTED = 0x5010D;    // stop the selected entry when it is active
constexpr uint32_t ANN_INSERT = 0x5010E;           // buffer 1 group or assign, buffer 0 cart id or
                                                   // file name, at the selection; secondary: count
constexpr uint32_t ANN_SCHEDULE_CART = 0x5010F;    // a fail-safe cart below the selection, unplayed
constexpr uint32_t ANN_DISPLAY_FLAGS = 0x50110;    // a0: bits to change, a1: their new values;
                                                   // secondary: the flags now
constexpr uint32_t ANN_TOGGLE_LINK = 0x50111;      // LINK of the entry (its last member when a
                                                   // condensed group header)

// Sends one request and waits for its reply. With port 0 and a cart entry as object the
// request goes to the cart's audio handler (bound on first use). With a result pointer the
// secondary result is stored there and the status returned; without one the secondary result
// is returned. When there is no port to send to, or the send fails: result 0, return -1.
intptr_t TaskRequest(_PORT* port, intptr_t* result, uint32_t command, void* object, intptr_t a0,
                     intptr_t a1, intptr_t a2, intptr_t a3);

// Sends a message the caller prepared and waits for its reply: the message, or null when
// nothing could be sent. Port 0 means the supervisor (connecting first when needed).
_MESSAGE* TaskSendWait(_PORT* port, _MESSAGE* message);
_MESSAGE* TaskSendWaitSupervisor(_MESSAGE* message);
// To the audio handler of the cart (null when the cart has no handler with a port).
_MESSAGE* TaskSendWaitCart(CartEntry* cart, _MESSAGE* message);

// Finds "Marvane Supervisor" and fetches the group and handler lists: 1, or 0 when there is
// no supervisor to talk to.
int SupervisorConnect();
// The supervisor's port once connected, else null.
_PORT* SupervisorPort();

// The handler record the cart's handler name names, bound into the cart on first use.
HandlerRecord* CartHandlerBind(CartEntry* cart);

// Frees this thread's reusable request message (part of a task's stop).
void TaskRequestRelease();
