#include "velvary/launcher/start_flow.hpp"

int main(int argc, char** argv) { return velvary::launcher::launcher_main(argc, argv); }
