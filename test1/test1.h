#ifndef STRBENCH_TEST1_H
#define STRBENCH_TEST1_H

#include "message_line.h"
#include "techniques.h"

#endif
