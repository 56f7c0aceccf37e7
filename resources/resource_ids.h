// Resource ids shared by the .rc file and the code that loads the resources.
#pragma once

// Images of the built-in catalogue items.
#define IDB_ITEM_ERROR 1000
#define IDB_ITEM_VCL_MEMORY 1001
#define IDB_ITEM_VB_MEMORY 1002
#define IDB_ITEM_MSVC_MEMORY 1003
#define IDB_ITEM_WARNING 1004
#define IDB_ITEM_BCB_MEMORY 1005
#define IDB_ITEM_KERNEL 1006
