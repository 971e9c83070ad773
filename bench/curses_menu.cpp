// The reference for the console's first frame: a minimal ncursesw program that paints the main
// menu's four prompts as the tool does (white on black, the first one black on white) and waits
// for a key. scripts/bench counts the bytes it writes before that wait beside build/scaletest's.
#include <curses.h>
#include <locale.h>

#include <string>

#include "app/main_menu.h"

int main() {
  setlocale(LC_ALL, "");
  initscr();
  cbreak();
  noecho();
  curs_set(0);
  start_color();
  init_pair(1, COLOR_WHITE, COLOR_BLACK);
  init_pair(2, COLOR_BLACK, COLOR_WHITE);
  bkgd(COLOR_PAIR(1));
  bool first = true;
  for (const app::MenuItem& item : app::kMainMenu) {
    attrset(COLOR_PAIR(first ? 2 : 1));
    mvaddstr(item.row, item.column, std::string(item.text).c_str());
    first = false;
  }
  refresh();
  getch();
  endwin();
  return 0;
}
