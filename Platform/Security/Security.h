// Everything of the security layer in one include.
#pragma once

#include "Digest.h"
#include "Random.h"
