// The desktop program: no arguments; everything happens in run_program.
#include "shell/program.hpp"

int main() {
    orvex::shell::run_program();
}
