# Writes DIR/SHA256SUMS, the SHA-256 of every package and zip in DIR in the form that
# `sha256sum -c SHA256SUMS` checks:  cmake -DDIR=... -P checksums.cmake
file(GLOB packages RELATIVE ${DIR} ${DIR}/*.deb ${DIR}/*.tar.gz ${DIR}/*.zip)
list(SORT packages)
set(sums "")
foreach(package ${packages})
  file(SHA256 ${DIR}/${package} hash)
  string(APPEND sums "${hash}  ${package}\n")
endforeach()
file(WRITE ${DIR}/SHA256SUMS "${sums}")
