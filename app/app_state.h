// The application state that every operation of the scale test console shares by reference: port,
// speed, station number, whether the port was initialised, the menu choice. (The pending input
// fields, GETLIST, are the console's field list.)
#pragma once

namespace app {

struct AppState {
  bool BYL_INIT = false;  // the scale port was initialised during this run
  int NCOM = 1;           // logical port number
  int PREDKOSC = 9600;    // line speed in baud
  int STACJA = 1;         // workstation number for the table builder
  int WYBOR = 1;          // current main-menu choice
};

// The one state of the run: a piece of the process state that main creates first thing
// (platform/process_state.h), built with it and kept until the process ends.
AppState& State();

}  // namespace app
