# Read by cpack before it makes each package. CPack would put the project's
# summary in front of every package's description; each has its own.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
