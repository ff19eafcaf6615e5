#include "app/doctor.hpp"
