#include "zebuser/zebuser.h"

int main(int argc, char** argv) { return zeb::zebuser_main(argc, argv); }
