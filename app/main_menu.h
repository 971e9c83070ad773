// MAIN: the program's run from start to shutdown. It switches the file-name rule on, resets the
// screen, creates the application state, loads the port parameters and loops over the main menu
// (port set-up, typed command, tare, zero) until Esc; then it closes the scale port, loads the
// parameters once more and resets the colours. Ending the process (exit steps, tables closed,
// console released) is left to the caller.
#pragma once

#include <array>
#include <string_view>

namespace app {

struct MenuItem {
  int row;
  int column;
  std::string_view text;  // 76 characters: each prompt spans columns 2 to 77
};

inline constexpr std::array<MenuItem, 4> kMainMenu = {{
    {4, 2, "1. Wybor COMu i init - ustalenie wartosci zmiennych nCom, predkosc          "},
    {6, 2, "2. READ              - COM_READ(nCom) w petli                               "},
    {8, 2, "3. Tara              -                                                      "},
    {10, 2, "4. Zero              -                                                      "},
}};

void MAIN();

}  // namespace app
