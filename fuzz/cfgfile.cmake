# Arbitrary fti.init contents through the configuration tool's reader and Apply.
osi_fuzz(cfgfile cfgtool)
