#include "app/index.hpp"
#include "app/startup.hpp"

int main(int argc, char** argv) { return run(argc, argv); }
