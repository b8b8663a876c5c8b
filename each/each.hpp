// What eoftrim-each's front-ends share besides the per-file routine.
#pragma once

// The version that --version prints.
inline constexpr char EACH_VERSION[] = "1.0";
