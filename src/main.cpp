#include "io/platform.h"
#include "run/conversion_run.h"

int main() { return b1tob2::ConversionRun(b1tob2::hostPlatform()).run(); }
