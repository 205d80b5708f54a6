// The table of request codes: one row per code of request_codes.h.
#include "tasklib/request_names.h"

#include <strings.h>

#include <string>

#include "tasklib/ports.h"
#include "tasklib/request_codes.h"

namespace {

// Each row holds the code's value, its spelling turned into text by the preprocessor, the name of
// the port that serves it (null for codes any task answers), and a help line.
#define ROW(code, port, help) {code, #code, port, help}
// In the help texts, a0 to a3 are the message's four arguments, buffer N its Nth buffer and
// secondary the reply's secondary result. RequestNameFind scans the rows in this order and returns
// the first match.
const RequestName kRequestNames[] = {
    ROW(CMD_STATUS_TEXT, nullptr, "buffer 2: the task's banner; the audio handler's identity"),
    ROW(CMD_QUIT, nullptr, "replied first, then the task stops (the supervisor: the station)"),
    ROW(SV_STOP, kSupervisorPortName, "stop the station, as CMD_QUIT"),
    ROW(SV_GROUP_LIST, kSupervisorPortName, "secondary: the head of the group list"),
    ROW(SV_HANDLER_LIST, kSupervisorPortName, "secondary: the head of the handler list"),
    ROW(SV_READ_CONFIG_FILE, kSupervisorPortName,
        "re-read the configuration; buffer 0: station file inside CART_INFO:"),
    ROW(SV_CART_LISTS, kSupervisorPortName, "secondary and object: the list of cart lists"),
    ROW(SV_WRITE_CONFIG_FILE, kSupervisorPortName, "writes CART_INFO:station.cfg"),
    ROW(SV_REGISTER, kSupervisorPortName, "a0 class, a1 shutdown order; secondary: the task's bit"),
    ROW(SV_UNREGISTER, kSupervisorPortName, "a2 the task's bit: it leaves every cart list"),
    ROW(SV_CART_LIST_OPEN, kSupervisorPortName, "a new cart list, or users join one; a0 flags, a1 user bits"),
    ROW(SV_CART_LIST_CLOSE, kSupervisorPortName, "a1 user bits leave the list; freed when none is left"),
    ROW(SV_CART_READ, kSupervisorPortName, "a cart read into a list: buffer 0 id, buffer 1 group"),
    ROW(SV_CART_WRITE, kSupervisorPortName, "a list's entries written as a cart: buffer 0 id, buffer 1 group"),
    ROW(SV_CART_DELETE, kSupervisorPortName, "a cart deleted: buffer 0 id, buffer 1 group"),
    ROW(SV_CART_ENTRY_NEW, kSupervisorPortName, "a new entry after the object; a0 kEntry* kind, a1 base size"),
    ROW(SV_CART_ENTRIES_FREE, kSupervisorPortName, "a0 entries freed from the object on (0 or less: to the end)"),
    ROW(SV_CART_EXISTS, kSupervisorPortName, "where a cart is found: buffer 0 id, buffer 1 group"),
    ROW(SV_CART_RENAME, kSupervisorPortName, "buffer 0 the old id, buffer 1 the new one"),
    ROW(SV_CART_MOVE, kSupervisorPortName, "buffer 0 id, buffer 1 the group it moves to"),
    ROW(SV_CARTS_READ, kSupervisorPortName,
        "carts read at once: a1 identifiers of 32 bytes in buffer 0, buffer 2 the entries read per identifier"),
    ROW(SV_INDEX_SAVE, kSupervisorPortName, "writes MARVANE3.idx now"),
    ROW(SV_SHIFT_CFG_WRITE, kSupervisorPortName, "writes SHIFT.cfg; buffer 0 the file name (optional)"),
    ROW(SV_SHIFT_CFG_READ, kSupervisorPortName, "reads SHIFT.cfg into the slot table; buffer 0 the file name"),
    ROW(SV_SHIFT_CFG_NAME, kSupervisorPortName, "buffer 2: the current shift file name"),
    ROW(SV_PLAY_HISTORY, kSupervisorPortName, "a cart's plays: buffer 0 id, a0 most, buffer 2 the plays"),
    ROW(SV_RECORD_SUMMARY, kSupervisorPortName, "buffer 2: the RecordSummary of record a0"),
    ROW(SV_FIELD_READ, kSupervisorPortName, "a field of record a0 by its name in buffer 0, into buffer 3"),
    ROW(SV_RECORD_SEARCH, kSupervisorPortName, "the next record from a0 whose field a1 matches buffer 1"),
    ROW(SV_RECORD_TEST, kSupervisorPortName, "whether record a0 matches buffer 1 in field kind a1"),
    ROW(SV_RECORD_SUMMARIES, kSupervisorPortName, "the summaries of a1 records from a0 on, into buffer 2"),
    ROW(SV_CART_GROUP_FIND, kSupervisorPortName, "the group of the cart in buffer 0; its name into buffer 2"),
    ROW(SV_GROUP_NEXT_CART, kSupervisorPortName, "the next cart of group buffer 1 in rotation after a0"),
    ROW(SV_ROTATION_SHUFFLE, kSupervisorPortName, "shuffles the rotation of group buffer 0 (none: all)"),
    ROW(SV_CARTINDEX_UPDATE, kSupervisorPortName, "the index check starts again now"),
    ROW(SV_PLAY_RECORD, kSupervisorPortName, "a play of the cart in buffer 0 is recorded"),
    ROW(SV_ARTIST_COUNT, kSupervisorPortName, "the named artist slots"),
    ROW(SV_ARTIST_NEXT, kSupervisorPortName, "the next artist from slot a0, into buffer 2"),
    ROW(SV_TYPE_COUNT, kSupervisorPortName, "the types, Type.idx read again first"),
    ROW(SV_TYPE_NEXT, kSupervisorPortName, "the next type from a0, into buffer 2"),
    ROW(SV_PACKET_COUNT, kSupervisorPortName, "the packets, their list built again first"),
    ROW(SV_PACKET_NEXT, kSupervisorPortName, "the next packet from a0, into buffer 2"),
    ROW(SV_SCHEDULE_HOUR, kSupervisorPortName, "schedules hour a1 of day a0 into the list"),
    ROW(SV_SLOT_ADDRESS, kSupervisorPortName, "buffer 2: slot a0 of the slot table in public memory"),
    ROW(SV_SLOT_REPLACE, kSupervisorPortName, "slot a0 overwritten from buffer 0"),
    ROW(SV_SLOT_INSERT, kSupervisorPortName, "buffer 0 inserted as slot a0"),
    ROW(SV_SLOT_DELETE, kSupervisorPortName, "slot a0 deleted, copied into buffer 2"),
    ROW(SV_SLOT_RECOMPUTE, kSupervisorPortName, "the slot table recomputed; a0 options, a2 weekday"),
    ROW(SV_SHIFT_HEADER, kSupervisorPortName, "the shift header of weekday a0, hour a1"),
    ROW(SV_FAILSAFE_NEXT, kSupervisorPortName, "the next fail-safe item into the list"),
    ROW(AH_LOAD, kAudioHandlerPortName, "the cart is loaded and cued"),
    ROW(AH_UNLOAD, kAudioHandlerPortName, "the cart's audio is let go"),
    ROW(AH_PLAY, kAudioHandlerPortName, "plays (records a record-entry); a1: the station time to start at"),
    ROW(AH_STOP, kAudioHandlerPortName, "stops; a0: the station time to stop at"),
    ROW(AH_SEEK, kAudioHandlerPortName, "a0: the position in ms"),
    ROW(AH_PAUSE, kAudioHandlerPortName, "pauses, or resumes a paused cart"),
    ROW(AH_RECORD_PREPARE, kAudioHandlerPortName, "a record-entry's file is made ready"),
    ROW(AH_RECORD_UNLOAD, kAudioHandlerPortName, "as AH_UNLOAD for a record-entry"),
    ROW(AH_RECORD_START, kAudioHandlerPortName, "recording starts"),
    ROW(AH_RECORD_STOP, kAudioHandlerPortName, "as AH_STOP for a record-entry"),
    ROW(AH_SET_LEVEL, kAudioHandlerPortName, "a1 left, a3 right level, dB x 256"),
    ROW(AH_SET_LEVEL_ALT, kAudioHandlerPortName, "as AH_SET_LEVEL"),
    ROW(AH_MEDIA_DELETE_RESIDENT, kAudioHandlerPortName, "the cart's resident audio deleted"),
    ROW(AH_MEDIA_COPY, kAudioHandlerPortName, "audio copied between the media named by a0 and a1"),
    ROW(AH_MEDIA_ARCHIVE, kAudioHandlerPortName, "the cart's audio archived"),
    ROW(AH_MEDIA_RESTORE, kAudioHandlerPortName, "the cart's audio restored from its archive"),
    ROW(AH_MEDIA_COPY_GROUPS, kAudioHandlerPortName, "audio copied between the groups named by a0 and a1"),
    ROW(AH_MEDIA_DELETE_ARCHIVE, kAudioHandlerPortName, "the cart's archived audio deleted"),
    ROW(AH_BUS_ROUTE_PLAY, kAudioHandlerPortName, "a play bus routed (nothing to route here)"),
    ROW(AH_BUS_ROUTE_RECORD, kAudioHandlerPortName, "a record bus routed (nothing to route here)"),
    ROW(AH_RECUE, kAudioHandlerPortName, "cued again at its start point"),
    ROW(AH_ELAPSED, kAudioHandlerPortName, "secondary: ms played so far"),
    ROW(AH_LENGTH, kAudioHandlerPortName, "secondary: the audio's length in ms (record-entries: free time)"),
    ROW(AH_HANDLER_NAME, kAudioHandlerPortName, "secondary: the handler's name"),
    ROW(AH_FREE_RECORD_TIME, kAudioHandlerPortName, "secondary: recording time left on media a0 (0: the cart's)"),
    ROW(AH_VERIFY_AUDIO, kAudioHandlerPortName, "the cart's source file looked for on its media"),
    ROW(AH_NO_OPERATION, kAudioHandlerPortName, "answered, nothing done"),
    ROW(AH_PLAYBACK_SPEED, kAudioHandlerPortName, "a0: the speed (1 or 2); secondary: the one before"),
    ROW(AH_MEDIA_FREE_SPACE, kAudioHandlerPortName, "secondary: free bytes of group buffer 0's media"),
    ROW(AH_WAVEFORM_OVERVIEW, kAudioHandlerPortName, "the cart's waveform overview, a0 ms per column"),
    ROW(AH_FORMAT_STEP, kAudioHandlerPortName, "steps through the recording formats"),
    ROW(AH_METERS, kAudioHandlerPortName, "a0-a3: play and record levels, dB x 256"),
    ROW(CTRL_STOP, kControlPortName, "the control task stops, as CMD_QUIT"),
    ROW(ANN_REMOTE_START, kAnnouncerPortName, "cart-list word: the entry to start (optional)"),
    ROW(ANN_LISTS, kAnnouncerPortName,
        "secondary: on-air list; arguments 0-3: on-air, clipboard, hot and preview lists"),
    ROW(ANN_SNAPSHOT, kAnnouncerPortName, "buffer 2 receives an OnAirSnapshot"),
    ROW(ANN_PLAY_NEXT, kAnnouncerPortName, "the next entry plays"),
    ROW(ANN_FADE_STOP_SKIP, kAnnouncerPortName, "what plays fades or stops; nothing playing: skip"),
    ROW(ANN_FAILSAFE, kAnnouncerPortName, "a0: 1 on, 0 off; a1: 1 without the log event"),
    ROW(ANN_LOAD_SHIFT, kAnnouncerPortName, "the next shift by hand; secondary: entries read"),
    ROW(ANN_SELECT, kAnnouncerPortName, "the entry becomes selected"),
    ROW(ANN_MAKE_CURRENT, kAnnouncerPortName, "the entry becomes current, nothing starts"),
    ROW(ANN_MOVE, kAnnouncerPortName, "the selected entry: a0 < 0 up, > 0 down"),
    ROW(ANN_CUT, kAnnouncerPortName, "the selected entry (its group when condensed)"),
    ROW(ANN_PASTE, kAnnouncerPortName, "the clipboard below the selected entry"),
    ROW(ANN_CLEAR, kAnnouncerPortName, "clear as the operator: refused while one plays"),
    ROW(ANN_PAUSE, kAnnouncerPortName, "a0: 0 the current entry, 1 the selected one"),
    ROW(ANN_STOP_SELECTED, kAnnouncerPortName, "stop the selected entry when it is active"),
    ROW(ANN_INSERT, kAnnouncerPortName,
        "buffer 1 group or assign, buffer 0 cart id or file name, at the selection; secondary: count"),
    ROW(ANN_SCHEDULE_CART, kAnnouncerPortName, "a fail-safe cart below the selection, unplayed"),
    ROW(ANN_DISPLAY_FLAGS, kAnnouncerPortName, "a0: bits to change, a1: their new values; secondary: the flags now"),
    ROW(ANN_TOGGLE_LINK, kAnnouncerPortName, "LINK of the entry (its last member when a condensed group header)"),
    ROW(LOG_ENTRY, kLoggingPortName,
        "one entry of the play log: a0 options, a1 type, a2 flags, a3 day, extra 4 time, buffer 0 text"),
    ROW(PROD_EDIT_LIST, kProductionPortName, "edit the cart list in the cart-list word; status 0 or 1"),
    ROW(MGR_LIST_RETURN, kManagerPortName, "production hands back the edited list in the cart-list word"),
    ROW(MGR_CARTS_ASK, kManagerPortName, "the announcer asks for carts: a0 button (0 track), a1, a2"),
};
#undef ROW

}  // namespace

// The span views static storage, so it stays valid for the whole program.
std::span<const RequestName> RequestNames() { return kRequestNames; }

// The lookup ignores case, so "sv_stop" finds the SV_STOP row. It gives nullptr when no spelling
// matches.
const RequestName* RequestNameFind(std::string_view name) {
  // The name is copied because a string_view need not end in a terminator, and strcasecmp needs
  // one.
  const std::string wanted(name);
  for (const RequestName& row : kRequestNames)
    if (strcasecmp(row.name, wanted.c_str()) == 0) return &row;
  return nullptr;
}
