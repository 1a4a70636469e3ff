// The species of the 3D skin preview: for each of the game's dinosaur classes
// the files of its model on the skin-viewer file service (paths below the
// service's base address) and how the model sits on the common stage.
//   model     binary glTF
//   normal    normal map
//   rac       RAC map (its green and blue channels darken crevices)
//   patterns  adult pattern masks, indexed by the game's PatternIndex
//   scale, position  fit the model to the stage
//   mask      teeth (red), mouth (green) and claws (blue) mask, every pattern
//   patternMasks     that mask for one pattern index only
window.SKIN3D_SPECIES = (() => {
  'use strict';
  const table = {
      Allosaurus: {
        model: 'Allosaurus/Allosaurus.glb',
        normal: 'Allosaurus/T_Allosaurus_N.webp',
        rac: 'Allosaurus/T_Allosaurus_RAC.webp',
        patterns: ['Allosaurus/T_Allosaurus_Adult_Pattern_1.png', 'Allosaurus/T_Allosaurus_Adult_Pattern_2.png', 'Allosaurus/T_Allosaurus_Adult_Pattern_3.png'],
        scale: 0.0261,
        position: [0, -2.4, 0],
      },
      Beipiaosaurus: {
        model: 'Beipi/Beipiaosaurus.glb',
        normal: 'Beipi/Beipaosaurus_Adult_Normal.webp',
        rac: 'Beipi/T_Beipiaosaurus_Adult_RAC.webp',
        patterns: ['Beipi/T_Beipiaosaurus_Pattern_Adult_1.png', 'Beipi/T_Beipiaosaurus_Pattern_Adult_2.png', 'Beipi/T_Beipiaosaurus_Pattern_Adult_3.png'],
        scale: 0.06,
        position: [0, -2.4, 0],
        mask: 'Beipi/T_Beipiaosaurus_M.png',
      },
      Carnotaurus: {
        model: 'Carno/Carnotaurus.glb',
        normal: 'Carno/T_Carno_Default_New_N.webp',
        rac: 'Carno/T_Carno_Default_New_RAC.webp',
        patterns: ['Carno/T_Carno_Adult_Male_Pattern_1.png', 'Carno/T_Carno_Adult_Pattern_2.png', 'Carno/T_Carnotaurus_Adult_Pattern_3.png', 'Carno/T_Carnotaurus_Adult_Pattern4.png'],
        scale: 0.0241,
        position: [0, -2.4, 0],
        patternMasks: { '3': 'Carno/T_Carno_Adult_Mouth-Claws-Teeth.png' },
      },
      Ceratosaurus: {
        model: 'Cerato/Ceratosaurus.glb',
        normal: 'Cerato/T_Cerato_Adult_N.webp',
        rac: 'Cerato/T_Cerato_Adult_RAC.webp',
        patterns: ['Cerato/T_Ceratosaurus_Adult_Pattern_1.png', 'Cerato/T_Ceratosaurus_Adult_Pattern_2.png', 'Cerato/T_Ceratosaurus_Adult_Pattern_3.png'],
        scale: 0.0315,
        position: [0, -2.4, 0],
        mask: 'Cerato/T_Cerato_Adult_Mouth-Teeth-Claws.png',
      },
      Deinosuchus: {
        model: 'Deino/Deinosuchus.glb',
        normal: 'Deino/T_Deinosuchus_N.webp',
        rac: 'Deino/T_Deinosuchus_RAC.webp',
        patterns: ['Deino/T_Deinosuchus_Adult_Pattern_M.png', 'Deino/T_Deino_Adult_Pattern_2.png', 'Deino/T_Deinosuchus_Adult_Pattern_3.png'],
        scale: 0.0229,
        position: [0, -0.55, 1.5],
      },
      Diabloceratops: {
        model: 'Dibble/Diabloceratops.glb',
        normal: 'Dibble/T_Diablo_Adult_N.webp',
        rac: 'Dibble/T_Diablo_RAC.webp',
        patterns: ['Dibble/T_Diabloceratops_Adult_Pattern_1.png', 'Dibble/T_Diabloceratops_Adult_Pattern_2.png', 'Dibble/T_Diabloceratops_Adult_Pattern_3.png'],
        scale: 0.03,
        position: [0, -2.4, 0],
        mask: 'Dibble/T_Diablo_Adult_Mouth-Claws.png',
      },
      Dilophosaurus: {
        model: 'Dilo/Dilophosaurus.glb',
        normal: 'Dilo/T_Dilo_Base_N.webp',
        rac: 'Dilo/T_Dilo_Base_RAC.webp',
        patterns: ['Dilo/T_Dilophosaurus_Adult_Pattern_Default.png', 'Dilo/T_Dilophosaurus_Adult_Pattern_2.png', 'Dilo/T_Dilophosaurus_Adult_Pattern_3.png'],
        scale: 0.027,
        position: [0, -2.4, 0],
      },
      Dryosaurus: {
        model: 'Dryo/Dryosaurus.glb',
        normal: 'Dryo/T_Dryosaurus_N.webp',
        rac: 'Dryo/T_Dryosaurus_RAC.webp',
        patterns: ['Dryo/T_Dryosaurus_Adult_Pattern_1.png', 'Dryo/T_Dryosaurus_Adult_Pattern_2.png', 'Dryo/T_Dryosaurus_Adult_Pattern_3.png'],
        scale: 0.047,
        position: [0, -2.4, 0],
      },
      Gallimimus: {
        model: 'Galli/Gallimimus.glb',
        normal: 'Galli/T_Galli_Adult_Base_N.webp',
        rac: 'Galli/T_Galli_Adult_Base_RAC.webp',
        patterns: ['Galli/T_Gallimimus_Adult_Pattern_1.png', 'Galli/T_Gallimimus_Adult_Pattern_2.png', 'Galli/T_Gallimimus_Adult_Pattern_3.png'],
        scale: 0.03,
        position: [0, -2.45, 0.4],
      },
      Herrerasaurus: {
        model: 'Herrera/Herrerasaurus.glb',
        normal: 'Herrera/T_Herrerasaurus_N.webp',
        rac: 'Herrera/T_Herrerasaurus_RAC.webp',
        patterns: ['Herrera/Herrera_Adult_Pattern.png', 'Herrera/Herrera_Adult_Pattern_2.png', 'Herrera/T_Herrerasaurus_Adult_Pattern_3.png', 'Herrera/T_Herrerasaurus_Adult_Pattern_4.png'],
        scale: 0.0574,
        position: [0, -2.4, 0],
        patternMasks: { '3': 'Herrera/T_Herrerasaurus_M.png' },
      },
      Hypsilophodon: {
        model: 'Hypsi/Hypsilophodon.glb',
        normal: 'Hypsi/T_Hypsilophodon_N.webp',
        rac: 'Hypsi/T_Hypsilophodon_RAC.webp',
        patterns: ['Hypsi/T_Hypsilophodon_Adult_Pattern_1_Male.png', 'Hypsi/T_Hypsilophodon_Adult_Pattern_2_Male.png', 'Hypsi/T_Hypsilophodon_Adult_Pattern_3_Male.png'],
        scale: 0.085,
        position: [0, -2.4, 0],
      },
      Kentrosaurus: {
        model: 'Kentro/Kentrosaurus.glb',
        normal: 'Kentro/T_Kentrosaurus_Normal.webp',
        rac: 'Kentro/T_Kentrosaurus_Mask_RAC.webp',
        patterns: ['Kentro/T_Kentrosaurus_Adult_Pattern_1.png', 'Kentro/T_Kentrosaurus_Adult_Pattern_2.png', 'Kentro/T_Kentrosaurus_Adult_Pattern_3.png'],
        scale: 0.039,
        position: [0, -2.4, 0],
        mask: 'Kentro/T_Kentrosaurus_Adult_Mask_TMC.png',
      },
      Maiasaura: {
        model: 'Maiasaura/Maiasaura.glb',
        normal: 'Maiasaura/T_Maiasaura_N.webp',
        rac: 'Maiasaura/T_Maiasaura_RAC.webp',
        patterns: ['Maiasaura/T_Maiasaura_Pattern_Adult_1.png', 'Maiasaura/T_Maiasaura_Pattern_Adult_2.png', 'Maiasaura/T_Maiasaura_Pattern_Adult_3.png'],
        scale: 0.023,
        position: [-2.2, -2.25, 0.85],
      },
      Omniraptor: {
        model: 'Omni/Omniraptor.glb',
        normal: 'Omni/T_Omniraptor_N.webp',
        rac: 'Omni/T_Omniraptor_RAC.webp',
        patterns: ['Omni/T_Omniraptor_Adult_Pattern_1.png', 'Omni/T_Omniraptor_Adult_Pattern_2.png', 'Omni/T_Omniraptor_Adult_Pattern_3.png', 'Omni/T_Omniraptor_Adult_Pattern_4.png', 'Omni/T_Omniraptor_Adult_Pattern_Python.png'],
        scale: 0.047,
        position: [0, -2.4, 0],
        patternMasks: { '4': 'Omni/T_Omniraptor_Detail_M.png' },
      },
      Pachycephalosaurus: {
        model: 'Pachy/Pachycephalosaurus.glb',
        normal: 'Pachy/T_Pachy_Default_New_N.webp',
        rac: 'Pachy/T_Pachy_Default_New_RAC.webp',
        patterns: ['Pachy/T_Pachycephalosaurus_Adult_Pattern_1.png', 'Pachy/T_Pachycephalosaurus_Adult_Pattern_2.png', 'Pachy/T_Pachycephalosaurus_Adult_Pattern_3.png', 'Pachy/T_Pachycephalosaurus_Adult_Pattern_Ram_Male.png'],
        scale: 0.037,
        position: [0, -2.4, 0],
        patternMasks: { '3': 'Pachy/T_Pachycephalosaurus_Mask_TMC.png' },
      },
      Pteranodon: {
        model: 'Pter/Pteranodon.glb',
        normal: 'Pter/T_Pteranodon_N.webp',
        rac: 'Pter/T_Pteranodon_RAC.webp',
        patterns: ['Pter/T_Pteranodon_Adult_Pattern_1.png', 'Pter/T_Pteranodon_Adult_Pattern_2.png', 'Pter/T_Pteranodon_Adult_Pattern_3.png'],
        scale: 0.051,
        position: [0, -2.15, 0],
      },
      Stegosaurus: {
        model: 'Stego/Stegosaurus.glb',
        normal: 'Stego/T_Stegosaurus_N.webp',
        rac: 'Stego/T_Stegosaurus_RAC.webp',
        patterns: ['Stego/T_Stegosaurus_Adult_Pattern_1.png', 'Stego/T_Stegosaurus_Adult_Pattern_2.png', 'Stego/T_Stegosaurus_Adult_Pattern_3.png'],
        scale: 0.0252,
        position: [0, -2.4, 0],
        mask: 'Stego/T_Stegosaurus_Detail_M.png',
      },
      Tenontosaurus: {
        model: 'Teno/Tenontosaurus.glb',
        normal: 'Teno/T_Tenontosaurus_N.webp',
        rac: 'Teno/T_Tenontosaurus_RAC.webp',
        patterns: ['Teno/T_Tenontosaurus_Adult_Pattern_1.png', 'Teno/T_Tenontosaurus_Adult_Pattern_2.png', 'Teno/T_Tenontosaurus_Adult_Pattern_3.png'],
        scale: 0.0248,
        position: [0, -2.4, 0],
        mask: 'Teno/T_Tenontosaurus_Detail_M.png',
      },
      Triceratops: {
        model: 'Triceratops/Triceratops.glb',
        normal: 'Triceratops/T_Triceratops_N.webp',
        rac: 'Triceratops/T_Triceratops_RAC.webp',
        patterns: ['Triceratops/T_Triceratops_Adult_Pattern_1.png', 'Triceratops/T_Triceratops_Adult_Pattern_2.png', 'Triceratops/T_Triceratops_Adult_Pattern_3.png'],
        scale: 0.019,
        position: [0, -2.4, 0],
      },
      Troodon: {
        model: 'Troodon/Troodon.glb',
        normal: 'Troodon/T_Troodon_N.webp',
        rac: 'Troodon/T_Troodon_RAC.webp',
        patterns: ['Troodon/T_Troodon_Adult_Pattern_1.png', 'Troodon/T_Troodon_Adult_Pattern_2.png', 'Troodon/T_Troodon_Adult_Pattern_3.png'],
        scale: 0.065,
        position: [0, -2.4, 0],
        mask: 'Troodon/T_Troodon_Detail_M.png',
      },
      Tyrannosaurus: {
        model: 'Tyrannosaurus/Tyrannosaurus.glb',
        normal: 'Tyrannosaurus/T_Tyrannosaurus_N.webp',
        rac: 'Tyrannosaurus/T_Tyrannosaurus_RAC.webp',
        patterns: ['Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_1.png', 'Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_2.png', 'Tyrannosaurus/T_Tyrannosaurus_Adult_Pattern_3.png'],
        scale: 0.0195,
        position: [0, -2.55, 0],
        mask: 'Tyrannosaurus/T_Tyrannosaurus_Detail_M.png',
      },
  };
  for (const entry of Object.values(table)) {
    Object.freeze(entry.patterns);
    Object.freeze(entry.position);
    if (entry.patternMasks) Object.freeze(entry.patternMasks);
    Object.freeze(entry);
  }
  return Object.freeze(table);
})();
