#include "model/id.hpp"
