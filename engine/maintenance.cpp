#include "engine/maintenance.hpp"
