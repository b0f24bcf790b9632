#define QVD_SRC "src/dbi/dbi_obj"
/*
 * dbi_obj.cpp - the "dbi" built-ins that reach into the object model: the project
 * member information of the binding-site manager and the child lookup of the
 * component-version manager.
 */
#include "dbi/dbi.h"

#include "bsm/bsm_minfo.h"
#include "cvm/cvm.h"
#include "util/qvd.h"

char **Dbi_get_project_member_info(int project, const char *base, char **names, char **cache_templates,
                                   char **dir_templates)
{
    QVD_NIL(base);
    QVD_NIL(names);
    QVD_NIL(cache_templates);
    QVD_NIL(dir_templates);
    return Bsm_get_project_member_info(project, base, names, cache_templates, dir_templates);
}

char **Dbi_get_project_member_info_bs(int project, const char *base, char **names, char **cache_templates,
                                      char **dir_templates)
{
    QVD_NIL(base);
    QVD_NIL(names);
    QVD_NIL(cache_templates);
    QVD_NIL(dir_templates);
    return Bsm_get_project_member_info_bs(project, base, names, cache_templates, dir_templates);
}

char **Dbi_get_project_cachefile_info(int unused)
{
    (void)unused;
    return Bsm_get_project_cachefile_info();
}

int Dbi_child_by_name(int assembly, int parent, const char *name)
{
    QVD_NIL(name);
    return Cvm_child_by_name(parent, assembly, name);
}
