/*
 * asfnone.cpp - stands in for the presentation layer, which this build does not carry
 * yet (the name service is ns.cpp): its start and stop succeed, a release or abort has no
 * connection to end and a save has nothing to add (0), and every other entry answers ASFE_NOSERVICE.
 */
#include "net/cm.h"

namespace {

int not_built(ASF_Ctl *ctl)
{
    ctl->asfcode = ASFE_NOSERVICE;
    ctl->oserr = 0;
    return -1;
}

} // namespace

extern "C" {

int pfInit(ASF_Ctl *, const ASF_InitParm *) { return 0; }
int pfTerm(ASF_Ctl *) { return 0; }
int pfDiscon(ASF_Ctl *, int, void *) { return 0; }
int pfAttrib(ASF_Ctl *ctl, ASF_AttrParm *, ASF_Request *) { return not_built(ctl); }
int pfSave(ASF_Ctl *, OpBuf *) { return 0; }
int pfRestore(ASF_Ctl *, OpBuf *) { return 0; }

} // extern "C"
