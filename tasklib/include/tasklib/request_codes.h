// The request codes of every task: the command word of a message with code word 256
// (MSG_REQUEST), one block per task that serves them. A code means something only on the port
// it is sent to. Every code named here is listed, with its name and a line of help, in the
// table of request_names.h, which the tools and the fuzz targets take their lists from.
#pragma once
#include <cstdint>

// Commands every task understands.
constexpr uint32_t CMD_STATUS_TEXT = 1;  // buffer 2: the task's banner; the audio handler's identity
constexpr uint32_t CMD_QUIT = 3;         // replied first, then the task stops (the supervisor: the station)

// Supervisor requests, served on kSupervisorPortName.
constexpr uint32_t SV_STOP = 0x2000;                // stop the station, as CMD_QUIT
constexpr uint32_t SV_GROUP_LIST = 0x13000;         // secondary: the head of the group list
constexpr uint32_t SV_HANDLER_LIST = 0x13001;       // secondary: the head of the handler list
constexpr uint32_t SV_READ_CONFIG_FILE = 0x13006;   // re-read the configuration; buffer 0: station file inside CART_INFO:
constexpr uint32_t SV_CART_LISTS = 0x13007;         // secondary and object: the list of cart lists
constexpr uint32_t SV_WRITE_CONFIG_FILE = 0x13008;  // writes CART_INFO:station.cfg
constexpr uint32_t SV_REGISTER = 0x13010;           // a0 class, a1 shutdown order; secondary: the task's bit
constexpr uint32_t SV_UNREGISTER = 0x13011;         // a2 the task's bit: it leaves every cart list
constexpr uint32_t SV_CART_LIST_OPEN = 0x13020;     // a new cart list, or users join one; a0 flags, a1 user bits
constexpr uint32_t SV_CART_LIST_CLOSE = 0x13021;    // a1 user bits leave the list; freed when none is left
constexpr uint32_t SV_CART_READ = 0x13022;          // a cart read into a list: buffer 0 id, buffer 1 group
constexpr uint32_t SV_CART_WRITE = 0x13023;         // a list's entries written as a cart: buffer 0 id, buffer 1 group
constexpr uint32_t SV_CART_DELETE = 0x13024;        // a cart deleted: buffer 0 id, buffer 1 group
constexpr uint32_t SV_CART_ENTRY_NEW = 0x13025;     // a new entry after the object; a0 kEntry* kind, a1 base size
constexpr uint32_t SV_CART_ENTRIES_FREE = 0x13026;  // a0 entries freed from the object on (0 or less: to the end)
constexpr uint32_t SV_CART_EXISTS = 0x13027;        // where a cart is found: buffer 0 id, buffer 1 group
constexpr uint32_t SV_CART_RENAME = 0x13028;        // buffer 0 the old id, buffer 1 the new one
constexpr uint32_t SV_CART_MOVE = 0x13029;          // buffer 0 id, buffer 1 the group it moves to
// Many carts read at once, for a task that fills a list with a whole group: as SV_CART_READ for
// each of argument word 1 identifiers of 32 bytes in buffer 0 (at most SV_CARTS_PER_REQUEST),
// inserted one after the other; buffer 2 (optional) receives the entries read per identifier
// (32-bit each). Secondary = entries read in all, argument word 1 = identifiers handled.
constexpr uint32_t SV_CARTS_READ = 0x1302A;
constexpr uint32_t SV_INDEX_SAVE = 0x13051;         // writes MARVANE3.idx now
constexpr uint32_t SV_SHIFT_CFG_WRITE = 0x13052;    // writes SHIFT.cfg; buffer 0 the file name (optional)
constexpr uint32_t SV_SHIFT_CFG_READ = 0x13053;     // reads SHIFT.cfg into the slot table; buffer 0 the file name
constexpr uint32_t SV_SHIFT_CFG_NAME = 0x13054;     // buffer 2: the current shift file name
constexpr uint32_t SV_PLAY_HISTORY = 0x13105;       // a cart's plays: buffer 0 id, a0 most, buffer 2 the plays
constexpr uint32_t SV_RECORD_SUMMARY = 0x13200;     // buffer 2: the RecordSummary of record a0
constexpr uint32_t SV_FIELD_READ = 0x13201;         // a field of record a0 by its name in buffer 0, into buffer 3
constexpr uint32_t SV_RECORD_SEARCH = 0x13202;      // the next record from a0 whose field a1 matches buffer 1
constexpr uint32_t SV_RECORD_TEST = 0x13203;        // whether record a0 matches buffer 1 in field kind a1
// The summaries of consecutive records from argument word 0 on, one RecordSummary each, as many
// as argument word 1 asks, buffer 2 holds and SV_SUMMARIES_PER_REQUEST allows. Secondary =
// argument word 1 = summaries written; none (past the end): secondary -1, status the error, as
// SV_RECORD_SUMMARY.
constexpr uint32_t SV_RECORD_SUMMARIES = 0x13204;
constexpr uint32_t SV_CART_GROUP_FIND = 0x13210;    // the group of the cart in buffer 0; its name into buffer 2
constexpr uint32_t SV_GROUP_NEXT_CART = 0x13300;    // the next cart of group buffer 1 in rotation after a0
constexpr uint32_t SV_ROTATION_SHUFFLE = 0x13301;   // shuffles the rotation of group buffer 0 (none: all)
constexpr uint32_t SV_CARTINDEX_UPDATE = 0x13302;   // the index check starts again now
constexpr uint32_t SV_PLAY_RECORD = 0x13303;        // a play of the cart in buffer 0 is recorded
constexpr uint32_t SV_ARTIST_COUNT = 0x13310;       // the named artist slots
constexpr uint32_t SV_ARTIST_NEXT = 0x13311;        // the next artist from slot a0, into buffer 2
constexpr uint32_t SV_TYPE_COUNT = 0x13312;         // the types, Type.idx read again first
constexpr uint32_t SV_TYPE_NEXT = 0x13313;          // the next type from a0, into buffer 2
constexpr uint32_t SV_PACKET_COUNT = 0x13314;       // the packets, their list built again first
constexpr uint32_t SV_PACKET_NEXT = 0x13315;        // the next packet from a0, into buffer 2
constexpr uint32_t SV_SCHEDULE_HOUR = 0x13400;      // schedules hour a1 of day a0 into the list
constexpr uint32_t SV_SLOT_ADDRESS = 0x13410;       // buffer 2: slot a0 of the slot table in public memory
constexpr uint32_t SV_SLOT_REPLACE = 0x13411;       // slot a0 overwritten from buffer 0
constexpr uint32_t SV_SLOT_INSERT = 0x13412;        // buffer 0 inserted as slot a0
constexpr uint32_t SV_SLOT_DELETE = 0x13413;        // slot a0 deleted, copied into buffer 2
constexpr uint32_t SV_SLOT_RECOMPUTE = 0x13414;     // the slot table recomputed; a0 options, a2 weekday
constexpr uint32_t SV_SHIFT_HEADER = 0x13415;       // the shift header of weekday a0, hour a1
constexpr uint32_t SV_FAILSAFE_NEXT = 0x13416;      // the next fail-safe item into the list

// Audio-handler requests, served on the handler's port (the cart's handler when sent to port 0).
// A request about a cart names its entry in the object word.
constexpr uint32_t AH_LOAD = 257;                   // the cart is loaded and cued
constexpr uint32_t AH_UNLOAD = 258;                 // the cart's audio is let go
constexpr uint32_t AH_PLAY = 259;                   // plays (records a record-entry); a1: the station time to start at
constexpr uint32_t AH_STOP = 260;                   // stops; a0: the station time to stop at
constexpr uint32_t AH_SEEK = 261;                   // a0: the position in ms
constexpr uint32_t AH_PAUSE = 262;                  // pauses, or resumes a paused cart
constexpr uint32_t AH_RECORD_PREPARE = 273;         // a record-entry's file is made ready
constexpr uint32_t AH_RECORD_UNLOAD = 274;          // as AH_UNLOAD for a record-entry
constexpr uint32_t AH_RECORD_START = 275;           // recording starts
constexpr uint32_t AH_RECORD_STOP = 276;            // as AH_STOP for a record-entry
constexpr uint32_t AH_SET_LEVEL = 288;              // a1 left, a3 right level, dB x 256
constexpr uint32_t AH_SET_LEVEL_ALT = 289;          // as AH_SET_LEVEL
constexpr uint32_t AH_MEDIA_DELETE_RESIDENT = 291;  // the cart's resident audio deleted
constexpr uint32_t AH_MEDIA_COPY = 292;             // audio copied between the media named by a0 and a1
constexpr uint32_t AH_MEDIA_ARCHIVE = 293;          // the cart's audio archived
constexpr uint32_t AH_MEDIA_RESTORE = 294;          // the cart's audio restored from its archive
constexpr uint32_t AH_MEDIA_COPY_GROUPS = 295;      // audio copied between the groups named by a0 and a1
constexpr uint32_t AH_MEDIA_DELETE_ARCHIVE = 296;   // the cart's archived audio deleted
constexpr uint32_t AH_BUS_ROUTE_PLAY = 304;         // a play bus routed (nothing to route here)
constexpr uint32_t AH_BUS_ROUTE_RECORD = 305;       // a record bus routed (nothing to route here)
constexpr uint32_t AH_RECUE = 4096;                 // cued again at its start point
constexpr uint32_t AH_ELAPSED = 4097;               // secondary: ms played so far
constexpr uint32_t AH_LENGTH = 4098;                // secondary: the audio's length in ms (record-entries: free time)
constexpr uint32_t AH_HANDLER_NAME = 4112;          // secondary: the handler's name
constexpr uint32_t AH_FREE_RECORD_TIME = 4115;      // secondary: recording time left on media a0 (0: the cart's)
constexpr uint32_t AH_VERIFY_AUDIO = 4121;          // the cart's source file looked for on its media
constexpr uint32_t AH_NO_OPERATION = 8192;          // answered, nothing done
constexpr uint32_t AH_PLAYBACK_SPEED = 135188;      // a0: the speed (1 or 2); secondary: the one before
constexpr uint32_t AH_MEDIA_FREE_SPACE = 135189;    // secondary: free bytes of group buffer 0's media
constexpr uint32_t AH_WAVEFORM_OVERVIEW = 135200;   // the cart's waveform overview, a0 ms per column
constexpr uint32_t AH_FORMAT_STEP = 135201;         // steps through the recording formats
constexpr uint32_t AH_METERS = 135202;              // a0-a3: play and record levels, dB x 256

// Control-task requests, served on kControlPortName.
constexpr uint32_t CTRL_STOP = 0x2000;  // the control task stops, as CMD_QUIT

// Announcer requests, served on kAnnouncerPortName. Everything the announcer's window offers is
// one of these, so operators, scripts and the window reach the same operations. An entry is
// named by the object word (an entry of the on-air list; anything else is refused) or, when
// that is 0, by its serial number in argument word 0. Status 0 done, -1 refused or not found.
constexpr uint32_t ANN_REMOTE_START = 0x50001;     // cart-list word: the entry to start (optional)
constexpr uint32_t ANN_LISTS = 0x50100;            // secondary: on-air list; arguments 0-3: on-air,
                                                   // clipboard, hot and preview lists
constexpr uint32_t ANN_SNAPSHOT = 0x50101;         // buffer 2 receives an OnAirSnapshot
constexpr uint32_t ANN_PLAY_NEXT = 0x50102;        // the next entry plays
constexpr uint32_t ANN_FADE_STOP_SKIP = 0x50103;   // what plays fades or stops; nothing playing: skip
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

// Play logging requests, served on kLoggingPortName.
// One entry of the play log: a0 LOG_OPT_*, a1 LOG_TYPE_*, a2 flags, a3 day, extra word 4 time
// of day, buffer 0 its text.
constexpr uint32_t LOG_ENTRY = 5;

// Production requests, served on kProductionPortName.
constexpr uint32_t PROD_EDIT_LIST = 0x30001;  // edit the cart list in the cart-list word; status 0 or 1

// Manager requests, served on kManagerPortName.
constexpr uint32_t MGR_LIST_RETURN = 0x30002;  // production hands back the edited list in the cart-list word
constexpr uint32_t MGR_CARTS_ASK = 0x40001;    // the announcer asks for carts: a0 button (0 track), a1, a2

// The level meters, the web poster and the remote pulse task serve CMD_QUIT and window control
// only (request_words.h); the remote pulse task sends ANN_REMOTE_START.
