#include "app/index.hpp"
#include "app/startup.hpp"
#include "base/memory.hpp"

int main(int argc, char** argv) {
    memory::keep_freed_blocks();
    return run(argc, argv);
}
