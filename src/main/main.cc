#include "main/startup.h"

int main(int argc, char** argv) { return telvo::run_main(argc, argv); }
