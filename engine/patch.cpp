#include "engine/patch.hpp"
