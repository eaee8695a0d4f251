/*
 * Hands out one shared set of callbacks, constructed on first call.
 */
#include "cli/daemon/session/life.h"

namespace vorod::life {

Points& points() {
  static Points set;
  return set;
}

}  // namespace vorod::life
