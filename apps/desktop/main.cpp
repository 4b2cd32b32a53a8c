// velmarix: the Velmarix desktop client.
#include "gtk/run.hpp"

int main(int argc, char** argv) { return velmarix::desktop::run(argc, argv); }
