#include "dfapi/format.h"
