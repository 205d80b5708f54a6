// The supervisor's main thread runs one step above normal, so that a machine busy with other
// work still answers the station's requests first; the programs it starts run at normal.
#pragma once

// Raises the calling thread one step above the priority it started with, when the system
// allows it; otherwise it carries on at that priority. Call once, from the main thread.
void PriorityRaise();

// While alive, the calling thread runs at the priority it started with, so that a program
// started meanwhile inherits normal priority; the raised priority comes back at the end.
class NormalPriority {
 public:
  NormalPriority();
  ~NormalPriority();
  NormalPriority(const NormalPriority&) = delete;
  NormalPriority& operator=(const NormalPriority&) = delete;

 private:
  int raised_;
};
