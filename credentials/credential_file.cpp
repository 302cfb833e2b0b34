#include "credential_file.h"
