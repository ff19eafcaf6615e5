#include "sync/journal.hpp"
