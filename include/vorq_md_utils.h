// Exported socket and filter-description helpers.
#ifndef VORQ_MD_UTILS_H
#define VORQ_MD_UTILS_H

#endif  // VORQ_MD_UTILS_H
