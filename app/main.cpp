// MORVANEL: turns a plain text file into a WordStar document.
//
// One straight sequence: the menu, the dialogue, the conversion run (app/program.h). The program
// takes no arguments and reads no environment variables.
#include "app/program.h"

int main() { return morvanel::run_program(); }
