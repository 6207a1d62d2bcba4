# The one place the programs' version is set.
set(VEXA_FILE_VERSION "1.0.0.1")
set(VEXA_PRODUCT_VERSION "1.0.0.0")
set(VEXA_COMPANY_NAME "VEXA Software")
set(VEXA_PRODUCT_NAME "VEXA Services")
set(VEXA_LEGAL_COPYRIGHT "Copyright (C) VEXA Software")
