#include "HeadlessStart.h"

HeadlessStart HeadlessStart::choose(int, char**) {
    // The platform's own window system is always there.
    return HeadlessStart(false);
}
