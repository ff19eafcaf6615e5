#include "sync/hlc.hpp"
