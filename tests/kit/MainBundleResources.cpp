// The kit's tests run with the main bundle's resources in tests/kit/Resources
// (string tables). Set before any test asks for the main bundle, which reads
// NSBUNDLE_RESOURCES once.
#include <stdlib.h>

namespace {

[[maybe_unused]] const bool kResourcesSet = setenv("NSBUNDLE_RESOURCES", KIT_TEST_RESOURCES, 1) == 0;

}  // namespace
