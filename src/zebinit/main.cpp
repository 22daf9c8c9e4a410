#include "zebinit/zebinit.h"

int main(int argc, char** argv) { return zeb::zebinit_main(argc, argv); }
