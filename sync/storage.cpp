#include "sync/storage.hpp"
