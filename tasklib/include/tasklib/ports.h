// The port names of the station's tasks: each task names its own port with one of these, and
// every other task finds it by it.
#pragma once

constexpr const char* kSupervisorPortName = "Marvane Supervisor";       // the supervisor
constexpr const char* kAudioHandlerPortName = "MARVANE_STDMM_Handler";  // the standard audio handler
constexpr const char* kControlPortName = "Marvane AH_Ctrl";             // the audio handler control task
constexpr const char* kAnnouncerPortName = "Marvane Announcer";         // the announcer
constexpr const char* kProductionPortName = "Marvane Production";       // cart editing and recording
constexpr const char* kManagerPortName = "Marvane Manager";             // the library manager window
constexpr const char* kLoggingPortName = "Marvane Logging";             // the play logging task
constexpr const char* kWebPosterPortName = "Marvane FTPWEB";            // the web poster
constexpr const char* kRemotePulsePortName = "Marvane PULSE";           // the remote pulse task
constexpr const char* kMetersPortName = "Marvane Meters";               // the level meters task
constexpr const char* kLibraryToolPortName = "Marvane Library Tool";    // the library command-line tool
constexpr const char* kStationToolPortName = "Marvane Station";         // the station runner

// The task ports of a station, in the order the tools list them.
constexpr const char* kStationPortNames[] = {
    kSupervisorPortName, kAudioHandlerPortName, kControlPortName, kAnnouncerPortName, kProductionPortName,
    kManagerPortName,    kLoggingPortName,      kWebPosterPortName, kRemotePulsePortName, kMetersPortName};
