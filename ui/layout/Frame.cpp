#include "ui/layout/Frame.h"

// The frame class has no behaviour of its own; this file gives it its meta object.
