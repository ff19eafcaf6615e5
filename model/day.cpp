#include "model/day.hpp"
