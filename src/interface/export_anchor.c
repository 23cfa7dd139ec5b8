/* liblimn is assembled from the subsystem libraries; this unit only gives the shared library a
 * source of its own. */
int limn_shared_library_anchor;
