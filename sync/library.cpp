#include "sync/library.hpp"
