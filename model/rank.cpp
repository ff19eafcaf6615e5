#include "model/rank.hpp"
