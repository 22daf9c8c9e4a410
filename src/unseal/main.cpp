#include "unseal/unseal.h"

int main(int argc, char** argv) { return zeb::unseal_main(argc, argv); }
