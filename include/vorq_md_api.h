// The one header an application includes: records, callback interfaces, the API object, the
// tick-to-snapshot builders, the restore client, the exported helpers and the direct entries
// into the dispatch, the static-information cache and the SZSE snapshot conversion.
#ifndef VORQ_MD_API_H
#define VORQ_MD_API_H

#include "vorq_md_types.h"
#include "vorq_md_sse_records.h"
#include "vorq_md_szse_records.h"
#include "vorq_md_tree_records.h"
#include "vorq_md_spi.h"
#include "vorq_md_login.h"
#include "vorq_md_param.h"
#include "vorq_md.h"
#include "vorq_md_tts.h"
#include "vorq_md_restore.h"
#include "vorq_md_utils.h"
#include "vorq_md_direct.h"

#endif  // VORQ_MD_API_H
