// The supervisor's life after start-up (life.cpp): the shift table, re-reading its
// configuration and the ordered shutdown of the registered tasks, on the state given.
#pragma once

struct Supervisor;

// The state's shift table: created and read from SHIFT.cfg at start-up (a console line when
// there is no memory for it), and SHIFT.cfg read again by the 10-second check when another
// program changed it.
void ShiftStart(Supervisor& sv);
void ShiftHousekeeping(Supervisor& sv);
// Reads the station file again, the shift table, MARVANE3.db and MARVANE3.idx, and runs a
// complete check pass: false when the station file could not be read.
bool ConfigReread(Supervisor& sv);
// Whether the per-cart text-file store serves carts: database kind 2, or a group of that store.
bool StoreInUse(const Supervisor& sv);
// MARVANE3.idx read again at once, after any reading or save in progress.
void IndexReread(Supervisor& sv);
// One step of the shutdown: the next registered task (by its shutdown order) is asked to quit;
// with none left to ask and none to wait for, the supervisor saves what it must and ends.
void ShutdownStep(Supervisor& sv);
