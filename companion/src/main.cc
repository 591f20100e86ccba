#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs("velmora-companion: only the command-line mode (--once) is available in this build\n", stderr);
    return 1;
}
